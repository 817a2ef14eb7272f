// Faults of a real LiveKit server on demand (--test-hooks): a leave asking the client to
// resume, a leave asking it to reconnect, and a signalling socket closed without a word.
// After each, the official SDK connects again and the others see it back in the room.
// Without the flag, nothing is served under /test/.
import { assert, runTest, startServer, trace, waitForEvent, withTimeout } from './harness.mjs';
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

    for (const name of ['leave-reconnect', 'leave-resume', 'close-signal']) {
        const aliceSeesBobBack = waitForEvent(alice, RoomEvent.ParticipantConnected,
            (p) => p.identity === 'bob', 30_000);
        const bobBack = waitForEvent(bob, RoomEvent.Reconnected, () => true, 30_000);
        assert(await fault(server, 'room-f', 'bob', name) === 204, `${name} done`);
        await bobBack;
        await aliceSeesBobBack;
        trace(`${name}: bob is back`);
        const marker = waitForEvent(alice, RoomEvent.DataReceived);
        await bob.localParticipant.publishData(new TextEncoder().encode(name), { reliable: true });
        await marker;
    }
}, { timeoutMs: 150_000 });
