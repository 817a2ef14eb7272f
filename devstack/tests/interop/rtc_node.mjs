// Participants on the official Node SDK (@livekit/rtc-node).
import { Room, RoomEvent, dispose } from '@livekit/rtc-node';
import { makeToken, trace, waitForEvent, withTimeout } from './harness.mjs';

/**
 * Connects a new Room. The SDK gives a join's transport a fixed 15 s to connect, which a
 * busy two-core machine can exceed; a join that fails only for that is started again,
 * until `ms` have passed. After the same 15 s the failure can also read as the 404 of the
 * single-PeerConnection path (which this server gives so that SDKs fall back), seemingly
 * from the SDK trying again by itself; that is started again too. Any other failure is
 * the caller's.
 */
export async function connectRoom(url, token, what, ms = 60_000, { autoSubscribe = true } = {}) {
    const deadline = Date.now() + ms;
    for (;;) {
        const room = new Room();
        try {
            await withTimeout(room.connect(url, token, { autoSubscribe, dynacast: false }),
                Math.max(deadline - Date.now(), 1), what);
            return room;
        } catch (error) {
            await room.disconnect().catch(() => {});
            const message = String(error?.message);
            const starved = message.includes('transport timed out')
                || message.includes('client error: 404 Not Found');
            if (!starved || Date.now() >= deadline) throw error;
            trace(`${what}: the SDK's transport time-out, joining again`);
        }
    }
}

/** Joins `room` as `identity`; the room is disconnected by the test's cleanups. */
export async function joinNode(context, server, identity, roomName, tokenOptions = {},
    { autoSubscribe = true } = {}) {
    const token = await makeToken(server, identity, roomName, tokenOptions);
    const room = await connectRoom(server.url, token, `${identity} joining ${roomName}`, 60_000,
        { autoSubscribe });
    context.defer(() => room.disconnect());
    return room;
}

/** Releases the SDK's native side; register first so it runs last. */
export function deferDispose(context) {
    context.defer(() => dispose());
}

/** Resolves once `room` knows a remote participant named `identity`. */
export async function waitForParticipant(room, identity, ms = 30_000) {
    if (room.remoteParticipants.has(identity)) return;
    await waitForEvent(room, RoomEvent.ParticipantConnected, (p) => p.identity === identity, ms);
}

export { RoomEvent } from '@livekit/rtc-node';
/** The whole SDK, for scripts outside this folder (benchmarks). */
export * as sdk from '@livekit/rtc-node';
