// bench_relay: reliable data through quorva-devstack between two @livekit/rtc-node
// participants. Prints the round-trip time of 1,000 small packets (p50, p99) and the
// throughput of one 50 MiB byte stream, each beside the same work over a plain TCP
// connection in the same network namespace (the floor this machine sets).
// Run by bench_relay inside netns-run.sh; argv[2] is the server binary.
// The stream's pace is set by the SDK, not the relay: rtc-node's log sink turns on
// libwebrtc's verbose logging, so its SCTP stack writes a hex dump of every packet it
// sends or receives (two formatted writes per byte) on its network thread.
// bench/livekit-data streams the same 50 MiB between two clients of ours for comparison.
import { once } from 'node:events';
import net from 'node:net';
import { runTest, serverAddress, startServer, withTimeout } from '../../devstack/tests/interop/harness.mjs';
import {
    RoomEvent, deferDispose, joinNode, waitForParticipant,
} from '../../devstack/tests/interop/rtc_node.mjs';

const roundTrips = 1000;
const warmUp = 50;
const packetBytes = 64;
const streamBytes = 50 * 1024 * 1024;
const goal = { p99Ms: 5, streamSeconds: 3 };

function percentile(sorted, p) {
    return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

/** Round trips through the relay: alice sends, bob echoes, alice times the answer. */
async function relayRoundTrips(alice, bob) {
    bob.on(RoomEvent.DataReceived, (payload, participant, _kind, topic) => {
        if (topic === 'bench.ping') {
            bob.localParticipant.publishData(payload, {
                reliable: true, topic: 'bench.pong', destination_identities: [participant.identity],
            });
        }
    });
    let resolvePong;
    alice.on(RoomEvent.DataReceived, (_payload, _participant, _kind, topic) => {
        if (topic === 'bench.pong') resolvePong();
    });
    const payload = new Uint8Array(packetBytes).fill(1);
    const times = [];
    for (let i = 0; i < warmUp + roundTrips; i++) {
        const pong = new Promise((resolve) => { resolvePong = resolve; });
        const started = process.hrtime.bigint();
        await alice.localParticipant.publishData(payload, {
            reliable: true, topic: 'bench.ping', destination_identities: ['bob'],
        });
        await withTimeout(pong, 10_000, `round trip ${i}`);
        if (i >= warmUp) times.push(Number(process.hrtime.bigint() - started) / 1e6);
    }
    return times.sort((a, b) => a - b);
}

/** One byte stream from alice to bob; seconds until bob has read it all. */
async function relayStream(alice, bob) {
    const received = new Promise((resolve, reject) => {
        bob.registerByteStreamHandler('bench.stream', async (reader) => {
            try {
                let length = 0;
                for await (const chunk of reader) length += chunk.length;
                resolve(length);
            } catch (error) {
                reject(error);
            }
        });
    });
    const block = new Uint8Array(1024 * 1024);
    for (let i = 0; i < block.length; i++) block[i] = (i * 7919) & 0xff;
    const started = process.hrtime.bigint();
    const writer = await alice.localParticipant.streamBytes({
        topic: 'bench.stream', destinationIdentities: ['bob'], totalSize: streamBytes,
    });
    for (let sent = 0; sent < streamBytes; sent += block.length) await writer.write(block);
    await writer.close();
    const length = await withTimeout(received, 300_000, 'the byte stream');
    if (length !== streamBytes) throw new Error(`stream delivered ${length} bytes`);
    return Number(process.hrtime.bigint() - started) / 1e9;
}

/** The same work over one plain TCP connection: echo round trips, then a bulk send. */
async function tcpBaseline() {
    const server = net.createServer((socket) => {
        socket.setNoDelay(true);
        let bulk = 0;
        socket.on('data', (chunk) => {
            if (chunk[0] === 1 && bulk === 0) socket.write(chunk);  // echo a ping
            else {
                bulk += chunk.length;
                if (bulk >= streamBytes) socket.write(Buffer.from([2]));
            }
        });
    });
    server.listen(0, serverAddress);
    await once(server, 'listening');
    const socket = net.connect(server.address().port, serverAddress);
    socket.setNoDelay(true);
    await once(socket, 'connect');
    const payload = Buffer.alloc(packetBytes, 1);
    const times = [];
    for (let i = 0; i < warmUp + roundTrips; i++) {
        const started = process.hrtime.bigint();
        socket.write(payload);
        let got = 0;
        while (got < packetBytes) got += (await once(socket, 'data'))[0].length;
        if (i >= warmUp) times.push(Number(process.hrtime.bigint() - started) / 1e6);
    }
    const block = Buffer.alloc(1024 * 1024, 0);
    const started = process.hrtime.bigint();
    const done = once(socket, 'data');
    for (let sent = 0; sent < streamBytes; sent += block.length) {
        if (!socket.write(block)) await once(socket, 'drain');
    }
    await done;
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    socket.destroy();
    server.close();
    return { times: times.sort((a, b) => a - b), seconds };
}

await runTest('bench_relay', async (context) => {
    deferDispose(context);
    const baseline = await tcpBaseline();

    const server = await startServer();
    context.defer(() => server.stop());
    const alice = await joinNode(context, server, 'alice', 'bench');
    const bob = await joinNode(context, server, 'bob', 'bench');
    await waitForParticipant(alice, 'bob');
    await waitForParticipant(bob, 'alice');

    const times = await relayRoundTrips(alice, bob);
    const seconds = await relayStream(alice, bob);

    const p50 = percentile(times, 50);
    const p99 = percentile(times, 99);
    const b50 = percentile(baseline.times, 50);
    const b99 = percentile(baseline.times, 99);
    const mib = streamBytes / (1024 * 1024);
    const line = (label, value, base, unit) =>
        console.log(`${label.padEnd(34)} ${value.toFixed(3).padStart(9)} ${unit.padEnd(5)}` +
            ` baseline ${base.toFixed(3).padStart(9)} ${unit.padEnd(5)} ratio ${(value / base).toFixed(1)}x`);
    console.log(`relay: ${roundTrips} round trips of ${packetBytes}-byte reliable packets, ` +
        `one ${mib} MiB byte stream (baseline: plain TCP in the same namespace)`);
    line('round trip p50', p50, b50, 'ms');
    line('round trip p99', p99, b99, 'ms');
    line(`${mib} MiB byte stream`, seconds, baseline.seconds, 's');
    console.log(`${'throughput'.padEnd(34)} ${(mib / seconds).toFixed(1).padStart(9)} MiB/s` +
        ` baseline ${(mib / baseline.seconds).toFixed(1).padStart(9)} MiB/s`);
    console.log(`goal p99 < ${goal.p99Ms} ms: ${p99 < goal.p99Ms ? 'met' : 'NOT met'}; ` +
        `goal ${mib} MiB < ${goal.streamSeconds} s: ${seconds < goal.streamSeconds ? 'met' : 'NOT met'}`);
}, { timeoutMs: 600_000 });
