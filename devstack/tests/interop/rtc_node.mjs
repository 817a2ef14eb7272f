// Participants on the official Node SDK (@livekit/rtc-node).
import { Room, RoomEvent, dispose } from '@livekit/rtc-node';
import { makeToken, waitForEvent, withTimeout } from './harness.mjs';

/** Joins `room` as `identity`; the room is disconnected by the test's cleanups. */
export async function joinNode(context, server, identity, roomName, tokenOptions = {}) {
    const room = new Room();
    const token = await makeToken(server, identity, roomName, tokenOptions);
    await withTimeout(room.connect(server.url, token, { autoSubscribe: true, dynacast: false }),
        30_000, `${identity} joining ${roomName}`);
    context.defer(() => room.disconnect());
    return room;
}

/** Releases the SDK's native side; register first so it runs last. */
export function deferDispose(context) {
    context.defer(() => dispose());
}

/** Resolves once `room` knows a remote participant named `identity`. */
export async function waitForParticipant(room, identity, ms = 15_000) {
    if (room.remoteParticipants.has(identity)) return;
    await waitForEvent(room, RoomEvent.ParticipantConnected, (p) => p.identity === identity, ms);
}

export { RoomEvent } from '@livekit/rtc-node';
/** The whole SDK, for scripts outside this folder (benchmarks). */
export * as sdk from '@livekit/rtc-node';
