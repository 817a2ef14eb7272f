// Reliable data between @livekit/rtc-node participants: sender identity and topic as
// the server sets them, destination lists, and rooms that never see each other's data.
import { RoomEvent } from '@livekit/rtc-node';
import { assert, runTest, startServer, waitForEvent } from './harness.mjs';
import { deferDispose, joinNode } from './rtc_node.mjs';

const encoder = new TextEncoder();
const decoder = new TextDecoder();

/** Records every data packet a room receives: { from, topic, text }. */
function record(room) {
    const received = [];
    room.on(RoomEvent.DataReceived, (payload, participant, _kind, topic) => {
        received.push({ from: participant?.identity, topic, text: decoder.decode(payload) });
    });
    return received;
}

function arrival(room, text) {
    return waitForEvent(room, RoomEvent.DataReceived,
        (payload) => decoder.decode(payload) === text);
}

await runTest('data_routing', async (context) => {
    deferDispose(context);
    const server = await startServer();
    context.defer(() => server.stop());

    const alice = await joinNode(context, server, 'alice', 'room-a');
    const bob = await joinNode(context, server, 'bob', 'room-a');
    const carol = await joinNode(context, server, 'carol', 'room-a');
    const dave = await joinNode(context, server, 'dave', 'room-b');
    const erin = await joinNode(context, server, 'erin', 'room-b');
    const log = { bob: record(bob), carol: record(carol), dave: record(dave) };

    // A broadcast on the control topic reaches everyone else in the room.
    const bobGets = arrival(bob, 'hello all');
    const carolGets = arrival(carol, 'hello all');
    await alice.localParticipant.publishData(encoder.encode('hello all'),
        { reliable: true, topic: 'qs.control' });
    const [, bobFrom, , bobTopic] = await bobGets;
    const [, carolFrom] = await carolGets;
    assert(bobFrom?.identity === 'alice', `sender identity seen by bob: ${bobFrom?.identity}`);
    assert(carolFrom?.identity === 'alice', 'sender identity seen by carol');
    assert(bobTopic === 'qs.control', `topic seen by bob: ${bobTopic}`);

    // A destination list limits the receivers. The reliable channel keeps order, so once
    // carol has the marker sent after it, she would have had the targeted packet too.
    const bobGetsTargeted = arrival(bob, 'only bob');
    const carolGetsMarker = arrival(carol, 'marker');
    await alice.localParticipant.publishData(encoder.encode('only bob'),
        { reliable: true, topic: 'qs.control', destination_identities: ['bob'] });
    await alice.localParticipant.publishData(encoder.encode('marker'),
        { reliable: true, topic: 'qs.control' });
    await bobGetsTargeted;
    await carolGetsMarker;
    assert(!log.carol.some((m) => m.text === 'only bob'), 'carol got a packet meant for bob');

    // Nothing from room-a reaches room-b: erin's packet reaches dave after anything the
    // server could have forwarded to him from alice.
    const daveGetsErin = arrival(dave, 'room-b only');
    await erin.localParticipant.publishData(encoder.encode('room-b only'),
        { reliable: true, topic: 'qs.control' });
    const [, daveFrom] = await daveGetsErin;
    assert(daveFrom?.identity === 'erin', 'dave sees erin as the sender');
    assert(log.dave.length === 1, `dave received ${JSON.stringify(log.dave)}`);
    assert(!log.bob.some((m) => m.text === 'room-b only'), 'bob got room-b data');
    assert(log.bob.every((m) => m.from === 'alice'), 'every packet bob got names alice');
});
