// Two @livekit/rtc-node participants in one room see each other join and leave.
import { RoomEvent } from '@livekit/rtc-node';
import { assert, runTest, startServer, waitForEvent } from './harness.mjs';
import { deferDispose, joinNode } from './rtc_node.mjs';

await runTest('two_participants', async (context) => {
    deferDispose(context);
    const server = await startServer();
    context.defer(() => server.stop());

    const alice = await joinNode(context, server, 'alice', 'room-a');
    const aliceSeesBob = waitForEvent(alice, RoomEvent.ParticipantConnected,
        (p) => p.identity === 'bob');
    const bob = await joinNode(context, server, 'bob', 'room-a');
    await aliceSeesBob;

    // Bob learned about Alice from his join response.
    assert(bob.remoteParticipants.has('alice'), 'bob sees alice after joining');
    const aliceInfo = bob.remoteParticipants.get('alice');
    assert(aliceInfo.sid.startsWith('PA_'), `participant sid ${aliceInfo.sid}`);
    assert(bob.localParticipant.sid.startsWith('PA_'), 'own sid has the PA_ prefix');

    const aliceSeesBobLeave = waitForEvent(alice, RoomEvent.ParticipantDisconnected,
        (p) => p.identity === 'bob');
    await bob.disconnect();
    await aliceSeesBobLeave;
    assert(!alice.remoteParticipants.has('bob'), 'bob is gone from alice\'s room');
});
