// A client that loses its signalling connection resumes, as with LiveKit's server: the
// official SDK reconnects with its participant sid and restarts ICE; it keeps its sid and
// its published screen share, the other participant sees no departure and no new track,
// and video and data keep flowing both before the SDK is back and after. (A leave{RESUME}
// is followed by the socket's close, which this SDK counts as a second failure during its
// resume and answers with a full reconnect; faults.mjs covers that.)
import { RoomEvent, TrackKind, VideoStream } from '@livekit/rtc-node';
import { RoomServiceClient } from 'livekit-server-sdk';
import {
    apiKey, assert, runTest, startServer, trace, waitForEvent, withTimeout,
} from './harness.mjs';
import { findBlock, publishPattern } from './media_sources.mjs';
import { deferDispose, joinNode, waitForParticipant } from './rtc_node.mjs';

/** Counts decoded frames that show the pattern; `arrive(n)` waits for n more. */
function countFrames(context, track) {
    const reader = new VideoStream(track).getReader();
    let count = 0;
    const waiting = [];
    let stopped = false;
    context.defer(() => {
        stopped = true;
        reader.releaseLock();
    });
    (async () => {
        while (!stopped) {
            const { value, done } = await reader.read().catch(() => ({ done: true }));
            if (done) break;
            if (!findBlock(value.frame)) continue;
            count++;
            for (const w of waiting.filter((w) => count >= w.target)) {
                waiting.splice(waiting.indexOf(w), 1);
                w.resolve();
            }
        }
    })();
    return {
        arrive: (n, what) => withTimeout(new Promise((resolve) => {
            waiting.push({ target: count + n, resolve });
        }), 30_000, what),
    };
}

async function fault(server, room, identity, name) {
    const response = await withTimeout(fetch(
        `${server.httpUrl}/test/rooms/${room}/participants/${identity}/${name}`, { method: 'POST' }),
    10_000, name);
    return response.status;
}

async function dataArrives(from, to, text) {
    const received = waitForEvent(to, RoomEvent.DataReceived,
        (payload) => new TextDecoder().decode(payload) === text, 20_000);
    await from.localParticipant.publishData(new TextEncoder().encode(text), { reliable: true });
    await received;
}

await runTest('resume', async (context) => {
    deferDispose(context);
    const server = await startServer({ extraArgs: ['--test-hooks'] });
    context.defer(() => server.stop());

    const viewer = await joinNode(context, server, 'viewer', 'room-r');
    const sharer = await joinNode(context, server, 'sharer', 'room-r');
    await waitForParticipant(viewer, 'sharer');
    const subscribed = waitForEvent(viewer, RoomEvent.TrackSubscribed,
        (track) => track.kind === TrackKind.KIND_VIDEO, 30_000);
    const video = await publishPattern(context, sharer);
    const [track] = await subscribed;
    const frames = countFrames(context, track);
    await frames.arrive(10, 'first frames');
    // The server's word on who is in the room (the SDK keeps the sid it joined with).
    const api = new RoomServiceClient(server.httpUrl, apiKey, server.apiSecret);
    const sidOnServer = async () => (await api.listParticipants('room-r'))
        .find((p) => p.identity === 'sharer')?.sid;
    const sid = await sidOnServer();
    assert(sid === sharer.localParticipant.sid, `the sharer is ${sid} on the server`);
    trace(`sharer ${sid} shares ${video.publication.sid}`);

    const seen = { departures: 0, arrivals: 0, subscriptions: 0, unsubscriptions: 0 };
    viewer.on(RoomEvent.ParticipantDisconnected, () => seen.departures++);
    viewer.on(RoomEvent.ParticipantConnected, () => seen.arrivals++);
    viewer.on(RoomEvent.TrackSubscribed, () => seen.subscriptions++);
    viewer.on(RoomEvent.TrackUnsubscribed, () => seen.unsubscriptions++);

    // Twice: a resume leaves nothing behind that turns the next one into a rejoin.
    for (const [round, name] of [[1, 'close-signal'], [2, 'close-signal']]) {
        const reconnecting = waitForEvent(sharer, RoomEvent.Reconnecting, () => true, 20_000);
        const back = waitForEvent(sharer, RoomEvent.Reconnected, () => true, 30_000);
        assert(await fault(server, 'room-r', 'sharer', name) === 204, `${name} done`);
        await reconnecting;
        // The transport outlives the signalling connection: media flows meanwhile.
        await frames.arrive(5, `frames while resuming (${round})`);
        await back;
        trace(`${name} ${round}: the sharer is back`);
        const now = await sidOnServer();
        assert(now === sid, `resumed with its sid, not joined anew (${round}: ${now})`);
        await dataArrives(sharer, viewer, `${round}: to the viewer`);
        await dataArrives(viewer, sharer, `${round}: to the sharer`);
        await frames.arrive(15, `frames after resuming (${round})`);
    }
    const remote = viewer.remoteParticipants.get('sharer');
    assert(remote?.sid === sid, 'the viewer knows the sharer by the same sid');
    assert(remote.trackPublications.size === 1
        && remote.trackPublications.has(video.publication.sid), 'the same single track');
    assert(seen.departures === 0 && seen.arrivals === 0,
        `the viewer saw ${seen.departures} departures and ${seen.arrivals} arrivals`);
    assert(seen.subscriptions === 0 && seen.unsubscriptions === 0,
        `the viewer saw ${seen.subscriptions} new and ${seen.unsubscriptions} lost tracks`);
    assert(sharer.localParticipant.trackPublications.size === 1, 'the sharer still publishes one track');
}, { timeoutMs: 170_000 });
