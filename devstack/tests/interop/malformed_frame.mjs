// A signalling connection that sends a frame which is not a SignalRequest is closed;
// the other participants see it leave and go on exchanging data.
import { SignalRequest, SignalResponse } from '@livekit/protocol';
import { RoomEvent } from '@livekit/rtc-node';
import WebSocket from 'ws';
import { assert, makeToken, runTest, startServer, waitForEvent, withTimeout } from './harness.mjs';
import { deferDispose, joinNode, waitForParticipant } from './rtc_node.mjs';

await runTest('malformed_frame', async (context) => {
    deferDispose(context);
    const server = await startServer();
    context.defer(() => server.stop());
    const alice = await joinNode(context, server, 'alice', 'room-m');
    const bob = await joinNode(context, server, 'bob', 'room-m');

    // A hand-driven client: reads its join response, then sends garbage.
    const token = await makeToken(server, 'mallory', 'room-m');
    const socket = new WebSocket(`${server.url}/rtc?protocol=16`, {
        headers: { authorization: `Bearer ${token}` },
    });
    context.defer(() => socket.terminate());
    const firstMessage = withTimeout(new Promise((resolve, reject) => {
        socket.once('message', resolve);
        socket.once('error', reject);
    }), 30_000, 'join response');
    const join = SignalResponse.fromBinary(new Uint8Array(await firstMessage));
    assert(join.message.case === 'join', `first message is ${join.message.case}`);
    assert(join.message.value.participant.identity === 'mallory', 'join names mallory');
    await waitForParticipant(alice, 'mallory');

    // A valid request first: the connection is healthy.
    const pong = withTimeout(new Promise((resolve) => {
        socket.on('message', (data) => {
            const response = SignalResponse.fromBinary(new Uint8Array(data));
            if (response.message.case === 'pongResp') resolve(response.message.value);
        });
    }), 30_000, 'pong');
    socket.send(new SignalRequest({
        message: { case: 'pingReq', value: { timestamp: 777n, rtt: 0n } },
    }).toBinary());
    assert((await pong).lastPingTimestamp === 777n, 'pong echoes the ping');

    const closed = withTimeout(new Promise((resolve) => socket.once('close', resolve)),
        30_000, 'server closing the connection');
    const aliceSeesLeave = waitForEvent(alice, RoomEvent.ParticipantDisconnected,
        (p) => p.identity === 'mallory');
    socket.send(Buffer.from([0x0a, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x01]));
    const code = await closed;
    assert(code === 1002, `closed with protocol error, got ${code}`);
    await aliceSeesLeave;

    const bobGets = waitForEvent(bob, RoomEvent.DataReceived,
        (payload) => new TextDecoder().decode(payload) === 'still fine');
    await alice.localParticipant.publishData(new TextEncoder().encode('still fine'),
        { reliable: true, topic: 'qs.control' });
    await bobGets;
});
