// livekit-client in headless Chromium (the official browser SDK) joins a room with an
// @livekit/rtc-node participant; reliable data with a topic goes both ways, each side
// seeing the other's identity. The browser reaches /rtc through the SDK's own fallback
// from the single-PeerConnection path.
import { RoomEvent } from '@livekit/rtc-node';
import {
    assert, makeToken, runTest, startServer, trace, waitForEvent, withTimeout,
} from './harness.mjs';
import { openLivekitPage } from './chromium.mjs';
import { deferDispose, joinNode, waitForParticipant } from './rtc_node.mjs';

await runTest('browser', async (context) => {
    deferDispose(context);
    const server = await startServer();
    context.defer(() => server.stop());
    const nodePeer = await joinNode(context, server, 'node-peer', 'room-web');
    const page = await openLivekitPage(context);
    const token = await makeToken(server, 'browser-peer', 'room-web');
    await withTimeout(page.evaluate(async ({ url, token }) => {
        const { Room, RoomEvent: Events } = window.LivekitClient;
        const room = new Room();
        window.received = [];
        room.on(Events.DataReceived, (payload, participant, _kind, topic) => {
            window.received.push({
                text: new TextDecoder().decode(payload), from: participant?.identity, topic,
            });
        });
        // The transports get as long as the Node participants' joins (connectRoom).
        await room.connect(url, token, { peerConnectionTimeout: 60_000 });
        window.room = room;
    }, { url: server.url, token }), 75_000, 'browser joining');

    trace('browser joined');
    await waitForParticipant(nodePeer, 'browser-peer');
    const browserSeesNode = await page.evaluate(
        () => [...window.room.remoteParticipants.values()].map((p) => p.identity));
    assert(browserSeesNode.includes('node-peer'), `browser sees ${browserSeesNode}`);

    // Browser to Node.
    const nodeGets = waitForEvent(nodePeer, RoomEvent.DataReceived,
        (payload) => new TextDecoder().decode(payload) === '{"t":"hello"}');
    await page.evaluate(() => window.room.localParticipant.publishData(
        new TextEncoder().encode('{"t":"hello"}'),
        { reliable: true, topic: 'qs.control', destinationIdentities: ['node-peer'] }));
    trace('browser published');
    const [, from, , topic] = await nodeGets;
    trace('node received');
    assert(from?.identity === 'browser-peer', `node sees sender ${from?.identity}`);
    assert(topic === 'qs.control', `node sees topic ${topic}`);

    // Node to browser.
    await nodePeer.localParticipant.publishData(new TextEncoder().encode('{"t":"ack"}'),
        { reliable: true, topic: 'qs.control' });
    const reply = await withTimeout(page.waitForFunction(
        () => window.received.find((m) => m.text === '{"t":"ack"}'), null, { timeout: 15_000 })
        .then((handle) => handle.jsonValue()), 20_000, 'browser receiving');
    trace('browser received');
    assert(reply.from === 'node-peer', `browser sees sender ${reply.from}`);
    assert(reply.topic === 'qs.control', `browser sees topic ${reply.topic}`);

    const nodeSeesLeave = waitForEvent(nodePeer, RoomEvent.ParticipantDisconnected,
        (p) => p.identity === 'browser-peer');
    await page.evaluate(() => window.room.disconnect());
    await nodeSeesLeave;
    trace('browser left');
});
