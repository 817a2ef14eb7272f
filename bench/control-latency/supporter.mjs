// The supporter of bench_control-latency: one @livekit/rtc-node participant that watches
// the shared screen and clicks into a window on it that turns light or dark with every
// click. For each "tap" it sends it measures, on its own clock, the time to the first
// decoded frame that shows the window's new colour and the time to the tap's "ack".
//   node supporter.mjs <url> <token> <x> <y>
// x, y: the window's centre as fractions of the screen (where the taps go and where each
// frame is read). Reports JSON lines on stdout ("@@ " prefix). Commands on stdin (JSON
// lines): {"cmd":"publish","payload":"..."} sends a control message;
// {"cmd":"taps","count":N,"gapMs":G,"jitterMs":J} runs N taps, each G to G+J ms after the
// previous one was seen.
import { createInterface } from 'node:readline';
import { connectRoom, sdk } from '../../devstack/tests/interop/rtc_node.mjs';

const { RoomEvent, TrackKind, VideoBufferType, VideoStream, dispose } = sdk;

const [url, token, xText, yText] = process.argv.slice(2);
const tapX = Number(xText);
const tapY = Number(yText);
const topic = 'qs.control';
const tapTimeoutMs = 5000;

const emit = (event) => process.stdout.write(`@@ ${JSON.stringify(event)}\n`);
const nowNs = () => process.hrtime.bigint();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The window as the latest frame shows it: 'light', 'dark', or null while it is neither
// (a frame still blurred by the encoder).
let shown = null;
// The tap in flight: what it waits for and when each part arrived.
let pending = null;

function settle() {
    if (pending && pending.frameAt && pending.ackAt) pending.resolve();
}

function readWindow(frame) {
    const i420 = frame.type === VideoBufferType.I420 ? frame : frame.convert(VideoBufferType.I420);
    const x = Math.floor(tapX * i420.width);
    const y = Math.floor(tapY * i420.height);
    // Three points around the centre, none below and to the right of it, where the pointer
    // drawn by the capture sits after a tap.
    const dx = Math.floor(0.03 * i420.width);
    const dy = Math.floor(0.04 * i420.height);
    let sum = 0;
    const points = [[-dx, -dy], [dx, -dy], [-dx, dy]];
    for (const [px, py] of points) sum += i420.data[(y + py) * i420.width + x + px];
    const level = sum / points.length;
    if (level > 170) return 'light';
    if (level < 80) return 'dark';
    return null;
}

async function watch(track) {
    const reader = new VideoStream(track).getReader();
    for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        const at = nowNs();
        const level = readWindow(value.frame);
        if (level === null) continue;
        if (shown === null) emit({ event: 'seen', level, width: value.frame.width, height: value.frame.height });
        shown = level;
        if (pending && !pending.frameAt && level === pending.expect) {
            pending.frameAt = at;
            settle();
        }
    }
}

let room;
try {
    room = await connectRoom(url, token, 'supporter');
} catch (error) {
    emit({ event: 'error', message: String(error) });
    process.exit(1);
}
for (const participant of room.remoteParticipants.values()) {
    for (const publication of participant.trackPublications.values()) {
        if (publication.track && publication.kind === TrackKind.KIND_VIDEO) {
            watch(publication.track).catch((error) => emit({ event: 'error', message: String(error) }));
        }
    }
}
room.on(RoomEvent.TrackSubscribed, (track) => {
    if (track.kind !== TrackKind.KIND_VIDEO) return;
    watch(track).catch((error) => emit({ event: 'error', message: String(error) }));
});
room.on(RoomEvent.DataReceived, (payload, participant, kind, receivedTopic) => {
    const at = nowNs();
    if (receivedTopic !== topic) return;
    let message;
    try {
        message = JSON.parse(new TextDecoder().decode(payload));
    } catch {
        return;
    }
    if (message.t === 'ack' && pending && message.ref === pending.id) {
        pending.ackAt = at;
        pending.ackError = message.error ?? null;
        settle();
        return;
    }
    emit({ event: 'data', message });
});
emit({ event: 'joined' });

const publish = (text) =>
    room.localParticipant.publishData(new TextEncoder().encode(text), { reliable: true, topic });

async function taps(count, gapMs, jitterMs) {
    for (let i = 0; i < count; i++) {
        while (shown === null) await sleep(10);
        const id = `tap-${i}`;
        const done = new Promise((resolve) => {
            pending = { id, expect: shown === 'light' ? 'dark' : 'light', resolve };
        });
        const sentAt = nowNs();
        pending.sentAt = sentAt;
        await publish(JSON.stringify({ v: 1, t: 'tap', id, x: tapX, y: tapY }));
        const timedOut = await Promise.race([done.then(() => false), sleep(tapTimeoutMs).then(() => true)]);
        const ms = (at) => (at ? Number(at - sentAt) / 1e6 : null);
        emit({ event: 'tap', index: i, frameMs: ms(pending.frameAt), ackMs: ms(pending.ackAt),
               ackError: pending.ackError ?? null, timedOut });
        // A tap that was lost leaves the window in a state this side no longer knows; the
        // next tap then expects the opposite of what the latest frame shows.
        pending = null;
        await sleep(gapMs + Math.floor(Math.random() * (jitterMs + 1)));
    }
    emit({ event: 'tapsDone' });
}

const lines = createInterface({ input: process.stdin });
lines.on('line', (line) => {
    const command = JSON.parse(line);
    if (command.cmd === 'publish') {
        publish(command.payload).catch((error) => emit({ event: 'error', message: String(error) }));
    } else if (command.cmd === 'taps') {
        taps(command.count, command.gapMs, command.jitterMs)
            .catch((error) => emit({ event: 'error', message: String(error) }));
    }
});
lines.on('close', async () => {
    await room.disconnect();
    await dispose();
    process.exit(0);
});
