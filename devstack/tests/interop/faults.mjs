// Faults of a real LiveKit server on demand (--test-hooks): a leave asking the client to
// reconnect and a leave asking it to resume, each followed by the socket's close. After
// each, the official SDK is back in the room: a rejoin (a new sid) that the others see, or
// a resume (the same sid) that they do not. A bare socket close is resume.mjs's.
// Without the flag, nothing is served under /test/.
import { RoomServiceClient } from 'livekit-server-sdk';
import {
    apiKey, assert, runTest, startServer, trace, waitForEvent, withTimeout,
} from './harness.mjs';
import { deferDispose, joinNode, RoomEvent, waitForParticipant } from './rtc_node.mjs';

async function fault(server, room, identity, name) {
    const response = await withTimeout(fetch(
        `${server.httpUrl}/test/rooms/${room}/participants/${identity}/${name}`, { method: 'POST' }),
    10_000, name);
    return response.status;
}

await runTest('faults', async (context) => {
    deferDispose(context);
    const plain = await startServer({ port: 7881 });
    context.defer(() => plain.stop());
    const server = await startServer({ extraArgs: ['--test-hooks'] });
    context.defer(() => server.stop());

    const alice = await joinNode(context, server, 'alice', 'room-f');
    const bob = await joinNode(context, server, 'bob', 'room-f');
    await waitForParticipant(alice, 'bob');
    assert(await fault(plain, 'room-f', 'bob', 'close-signal') === 404, 'no hooks without the flag');
    assert(await fault(server, 'room-f', 'nobody', 'close-signal') === 404, 'no such participant');
    assert(await fault(server, 'room-f', 'bob', 'no-such-fault') === 404, 'no such fault');

    // The server's word on who is in the room (the SDK keeps the sid it joined with).
    const api = new RoomServiceClient(server.httpUrl, apiKey, server.apiSecret);
    const bobOnServer = async () => (await api.listParticipants('room-f'))
        .find((p) => p.identity === 'bob')?.sid;
    for (const name of ['leave-reconnect', 'leave-resume']) {
        const sidBefore = await bobOnServer();
        const aliceSeesBobBack = waitForEvent(alice, RoomEvent.ParticipantConnected,
            (p) => p.identity === 'bob', 30_000);
        aliceSeesBobBack.catch(() => {});  // a resume is not seen
        const bobBack = waitForEvent(bob, RoomEvent.Reconnected, () => true, 30_000);
        assert(await fault(server, 'room-f', 'bob', name) === 204, `${name} done`);
        await bobBack;
        const sidNow = await bobOnServer();
        const rejoined = sidNow !== sidBefore;
        assert(rejoined || name === 'leave-resume', `${name}: a rejoin, with a new sid`);
        if (rejoined) await aliceSeesBobBack;
        assert(alice.remoteParticipants.get('bob')?.sid === sidNow,
            `${name}: alice knows bob by his sid now`);
        trace(`${name}: bob is back (${rejoined ? 'rejoined' : 'resumed'})`);
        const marker = waitForEvent(alice, RoomEvent.DataReceived);
        await bob.localParticipant.publishData(new TextEncoder().encode(name), { reliable: true });
        await marker;
    }
}, { timeoutMs: 150_000 });
