// bench_media-latency: glass to glass through quorva-devstack. One @livekit/rtc-node
// participant pushes 640x360 frames at 30 per second, each carrying its number as a row
// of black and white squares; the other decodes them and reads the number back. The time
// from pushing a frame to reading its number is the media latency (capture, VP8 encode,
// forwarding without decoding, decode). Baseline, same run: a reliable data packet with the
// same number, published as the frame is pushed, and its one-way time through the server.
// Run by bench_media-latency inside netns-run.sh; argv[2] is the server binary.
import { runTest, startServer, withTimeout } from '../../devstack/tests/interop/harness.mjs';
import {
    deferDispose, joinNode, sdk, waitForParticipant,
} from '../../devstack/tests/interop/rtc_node.mjs';

const {
    RoomEvent, TrackKind, TrackPublishOptions, TrackSource, LocalVideoTrack, VideoBufferType,
    VideoFrame, VideoSource, VideoStream,
} = sdk;

const width = 640;
const height = 360;
const fps = 30;
const bits = 16;
const square = 32;
const top = 160;
const warmUpFrames = 60;
const measuredFrames = 450;
const goal = { p50Ms: 100 };

function percentile(sorted, p) {
    return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

/** Grey frame with `n` as `bits` squares on one row (white 1, black 0), and a moving bar. */
function markedFrame(n) {
    const data = new Uint8Array(width * height * 4).fill(128);
    const bar = (n * 8) % width;
    for (let y = 0; y < 40; y++) {
        for (let x = bar; x < Math.min(width, bar + 40); x++) data[(y * width + x) * 4] = 255;
    }
    for (let b = 0; b < bits; b++) {
        const value = (n >> b) & 1 ? 255 : 0;
        const x0 = 32 + b * (square + 4);
        for (let y = top; y < top + square; y++) {
            for (let x = x0; x < x0 + square; x++) {
                const i = (y * width + x) * 4;
                data[i] = data[i + 1] = data[i + 2] = value;
            }
        }
    }
    for (let i = 3; i < data.length; i += 4) data[i] = 255;
    return new VideoFrame(data, width, height, VideoBufferType.RGBA);
}

/** The number in a decoded frame, read from the squares' centres (luma of I420). */
function readMarker(frame) {
    const i420 = frame.type === VideoBufferType.I420 ? frame : frame.convert(VideoBufferType.I420);
    const luma = i420.data;
    let n = 0;
    for (let b = 0; b < bits; b++) {
        const x = 32 + b * (square + 4) + square / 2;
        const y = top + square / 2;
        if (luma[y * i420.width + x] > 128) n |= 1 << b;
    }
    return n;
}

await runTest('bench_media-latency', async (context) => {
    deferDispose(context);
    const server = await startServer();
    context.defer(() => server.stop());
    const sender = await joinNode(context, server, 'sender', 'bench-media');
    const receiver = await joinNode(context, server, 'receiver', 'bench-media');
    await waitForParticipant(receiver, 'sender');

    const pushedAt = new Map();
    const dataLatencies = [];
    const mediaLatencies = [];
    receiver.on(RoomEvent.DataReceived, (payload, _participant, _kind, topic) => {
        if (topic !== 'bench.marker') return;
        const n = Number(new TextDecoder().decode(payload));
        const at = pushedAt.get(n);
        if (at !== undefined && n >= warmUpFrames) dataLatencies.push(performance.now() - at);
    });

    const subscribed = new Promise((resolve) => {
        receiver.on(RoomEvent.TrackSubscribed, (track) => {
            if (track.kind === TrackKind.KIND_VIDEO) resolve(track);
        });
    });
    const source = new VideoSource(width, height);
    const track = LocalVideoTrack.createVideoTrack('marker', source);
    await sender.localParticipant.publishTrack(track, new TrackPublishOptions({
        source: TrackSource.SOURCE_SCREENSHARE,
        simulcast: false,
        videoEncoding: { maxBitrate: 5_000_000n, maxFramerate: fps },
    }));
    const remote = await withTimeout(subscribed, 20_000, 'subscription');

    let n = 0;
    const timer = setInterval(() => {
        const frame = markedFrame(n);
        const now = performance.now();
        pushedAt.set(n, now);
        source.captureFrame(frame, BigInt(Math.round(now * 1000)));
        sender.localParticipant.publishData(new TextEncoder().encode(String(n)),
            { reliable: true, topic: 'bench.marker' });
        n++;
    }, 1000 / fps);
    context.defer(() => clearInterval(timer));

    const reader = new VideoStream(remote).getReader();
    const seen = new Set();
    let undecodable = 0;
    while (mediaLatencies.length < measuredFrames) {
        const { value } = await withTimeout(reader.read(), 10_000, 'a frame');
        const arrived = performance.now();
        const marker = readMarker(value.frame);
        const at = pushedAt.get(marker);
        if (at === undefined || seen.has(marker)) {
            undecodable++;
            continue;
        }
        seen.add(marker);
        if (marker >= warmUpFrames) mediaLatencies.push(arrived - at);
    }
    reader.releaseLock();
    clearInterval(timer);

    mediaLatencies.sort((a, b) => a - b);
    dataLatencies.sort((a, b) => a - b);
    const m50 = percentile(mediaLatencies, 50);
    const m99 = percentile(mediaLatencies, 99);
    const d50 = percentile(dataLatencies, 50);
    const d99 = percentile(dataLatencies, 99);
    const line = (label, value, base) =>
        console.log(`${label.padEnd(28)} ${value.toFixed(1).padStart(7)} ms` +
            `   baseline ${base.toFixed(1).padStart(7)} ms   ratio ${(value / base).toFixed(1)}x`);
    console.log(`media-latency: ${measuredFrames} frames of ${width}x${height} at ${fps} per second, ` +
        'VP8, rtc-node to rtc-node through quorva-devstack (baseline: a reliable data packet ' +
        'sent with each frame, same server, same run)');
    line('glass to glass p50', m50, d50);
    line('glass to glass p99', m99, d99);
    console.log(`frames read ${seen.size} of ${n} pushed` +
        ` (${undecodable} unreadable or repeated)`);
    console.log(`goal p50 < ${goal.p50Ms} ms: ${m50 < goal.p50Ms ? 'met' : 'NOT met'}`);
}, { timeoutMs: 300_000 });
