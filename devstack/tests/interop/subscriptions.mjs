// Subscriptions as LiveKit serves them: a participant that joins with auto_subscribe off
// learns of published tracks but receives one only after asking (UpdateSubscription),
// while the others receive it at once; it loses the track when it unsubscribes.
import { RoomEvent } from '@livekit/rtc-node';
import { assert, runTest, startServer, trace, waitForEvent } from './harness.mjs';
import { publishQuietMicrophone } from './media_sources.mjs';
import { deferDispose, joinNode, waitForParticipant } from './rtc_node.mjs';

await runTest('subscriptions', async (context) => {
    deferDispose(context);
    const server = await startServer();
    context.defer(() => server.stop());

    const alice = await joinNode(context, server, 'alice', 'room-s');
    const bob = await joinNode(context, server, 'bob', 'room-s', {}, { autoSubscribe: false });
    const carol = await joinNode(context, server, 'carol', 'room-s');
    await waitForParticipant(bob, 'alice');
    const bobSubscribed = [];
    bob.on(RoomEvent.TrackSubscribed, (track) => bobSubscribed.push(track.sid));

    const bobSees = waitForEvent(bob, RoomEvent.TrackPublished);
    const carolGets = waitForEvent(carol, RoomEvent.TrackSubscribed);
    const { publication } = await publishQuietMicrophone(alice);
    const [seen] = await bobSees;
    assert(seen.sid === publication.sid, `bob sees the publication ${seen.sid}`);
    await carolGets;
    trace('carol subscribed automatically');
    // Bob would have been offered the track together with carol; once carol has it and
    // a data packet she sent afterwards reached bob, he still has not been.
    // Data channels may take a while on two busy cores.
    const marker = waitForEvent(bob, RoomEvent.DataReceived, () => true, 30_000);
    await carol.localParticipant.publishData(new TextEncoder().encode('marker'), { reliable: true });
    await marker;
    assert(bobSubscribed.length === 0, `bob received ${bobSubscribed} without asking`);
    assert(!seen.track, 'the publication bob sees has no track');

    const subscribed = waitForEvent(bob, RoomEvent.TrackSubscribed);
    seen.setSubscribed(true);
    const [track] = await subscribed;
    assert(track.sid === publication.sid, `bob receives ${track.sid}`);
    trace('bob subscribed on request');

    // Unsubscribing takes the track away, and subscribing again brings it back.
    const unsubscribed = waitForEvent(bob, RoomEvent.TrackUnsubscribed);
    seen.setSubscribed(false);
    const [gone] = await unsubscribed;
    assert(gone.sid === publication.sid, `bob lost ${gone.sid}`);
    trace('bob unsubscribed on request');
    const again = waitForEvent(bob, RoomEvent.TrackSubscribed);
    seen.setSubscribed(true);
    const [back] = await again;
    assert(back.sid === publication.sid, `bob receives ${back.sid} again`);
    trace('bob subscribed again');
});
