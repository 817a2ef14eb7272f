// The receiving end of bench_screen-latency: one @livekit/rtc-node participant that
// subscribes to the screen share and reads the marker drawn on the screen from every
// decoded frame. Each new marker value, and each data packet, is reported on stdout as a
// JSON line ("@@ " prefix) with the time it arrived in nanoseconds of process.hrtime,
// which is CLOCK_MONOTONIC on Linux: the same clock as the benchmark's steady_clock.
//   node watcher.mjs <url> <token>
// Commands on stdin (JSON lines): {"cmd":"clock"} answers with the current time;
// {"cmd":"frames"} reports every decoded frame's arrival from then on;
// {"cmd":"ping","to":<identity>,"everyMs":<n>} sends a reliable data packet on the topic
// "bench.ping" every n ms and reports the round trip of each one the participant returns
// on "bench.pong".
import { createInterface } from 'node:readline';
import { sdk } from '../../devstack/tests/interop/rtc_node.mjs';

const { Room, RoomEvent, TrackKind, VideoBufferType, VideoStream, dispose } = sdk;

// The marker: a row of `bits` squares, white for 1 and black for 0, in fractions of the
// frame so that scaling does not matter. Must match the drawing in main.cpp.
const bits = 12;
const rowY = 0.5;
const firstX = 0.1;
const stepX = 0.065;

const [url, token] = process.argv.slice(2);
const emit = (event) => process.stdout.write(`@@ ${JSON.stringify(event)}\n`);
const now = () => String(process.hrtime.bigint());
let reportFrames = false;

/** The marker value in a decoded frame, or -1 when a square is neither black nor white
 * (a frame caught mid-change or still blurred by the encoder). */
function readMarker(frame) {
    const i420 = frame.type === VideoBufferType.I420 ? frame : frame.convert(VideoBufferType.I420);
    const luma = i420.data;
    const y = Math.floor(rowY * i420.height);
    let value = 0;
    for (let b = 0; b < bits; b++) {
        const x = Math.floor((firstX + b * stepX) * i420.width);
        const level = luma[y * i420.width + x];
        if (level > 180) value |= 1 << b;
        else if (level >= 75) return -1;
    }
    return value;
}

async function watch(track) {
    const reader = new VideoStream(track).getReader();
    let last = -1;
    let frames = 0;
    let unreadable = 0;
    while (true) {
        const { value, done } = await reader.read();
        if (done) break;
        const at = now();
        frames++;
        if (reportFrames) emit({ event: 'frame', at });
        const marker = readMarker(value.frame);
        if (marker < 0) {
            unreadable++;
            continue;
        }
        if (marker !== last) {
            last = marker;
            emit({ event: 'marker', value: marker, at, width: value.frame.width,
                   height: value.frame.height, frames, unreadable });
        }
    }
}

const room = new Room();
room.on(RoomEvent.TrackSubscribed, (track, publication, participant) => {
    if (track.kind !== TrackKind.KIND_VIDEO) return;
    emit({ event: 'subscribed', from: participant.identity, mimeType: publication.mimeType ?? '' });
    watch(track).catch((error) => emit({ event: 'error', message: String(error) }));
});
const pingsSentAt = new Map();
room.on(RoomEvent.DataReceived, (payload, participant, kind, topic) => {
    const at = now();
    const text = new TextDecoder().decode(payload);
    if (topic === 'bench.pong') {
        const sentAt = pingsSentAt.get(text);
        if (sentAt === undefined) return;
        pingsSentAt.delete(text);
        emit({ event: 'rtt', ms: Number(BigInt(at) - sentAt) / 1e6, at });
        return;
    }
    emit({ event: 'data', value: Number(text), at });
});

function ping(to, everyMs) {
    let sequence = 0;
    setInterval(() => {
        const text = String(++sequence);
        pingsSentAt.set(text, process.hrtime.bigint());
        room.localParticipant
            .publishData(new TextEncoder().encode(text),
                         { reliable: true, topic: 'bench.ping', destination_identities: [to] })
            .catch((error) => emit({ event: 'error', message: String(error) }));
    }, everyMs);
}

try {
    await room.connect(url, token, { autoSubscribe: true, dynacast: false });
    emit({ event: 'joined' });
} catch (error) {
    emit({ event: 'error', message: String(error) });
    process.exit(1);
}

const lines = createInterface({ input: process.stdin });
lines.on('line', (line) => {
    const command = JSON.parse(line);
    if (command.cmd === 'clock') emit({ event: 'clock', at: now() });
    else if (command.cmd === 'frames') reportFrames = true;
    else if (command.cmd === 'ping') ping(command.to, command.everyMs);
});
lines.on('close', async () => {
    await room.disconnect();
    await dispose();
    process.exit(0);
});
