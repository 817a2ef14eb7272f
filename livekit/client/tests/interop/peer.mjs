// One participant on the official LiveKit Node SDK, driven by JSON lines on stdin and
// reporting what it sees as JSON lines on stdout (each prefixed with "@@ ").
//   node peer.mjs <url> <token> [stream-topic...]
// Stream payloads follow a fixed pattern (byte i = (i * 31 + 7) mod 256), so both sides
// check content by hash without holding it.
import {
    AudioFrame, AudioSource, AudioStream, LocalAudioTrack, LocalVideoTrack, Room, RoomEvent, TrackKind,
    TrackPublishOptions, TrackSource, VideoBufferType, VideoFrame, VideoSource, VideoStream,
} from '@livekit/rtc-node';
import { createHash } from 'node:crypto';
import { createInterface } from 'node:readline';

const [url, token, ...streamTopics] = process.argv.slice(2);
const room = new Room();
const emit = (event) => process.stdout.write(`@@ ${JSON.stringify(event)}\n`);
const echoTopics = new Set();
const pending = new Map();  // ping-pong: message id -> resolve

function pattern(offset, length) {
    const bytes = new Uint8Array(length);
    for (let i = 0; i < length; ++i) bytes[i] = ((offset + i) * 31 + 7) & 0xff;
    return bytes;
}

room.on(RoomEvent.ParticipantConnected, (p) => emit({ event: 'participantConnected', identity: p.identity }));
room.on(RoomEvent.ParticipantDisconnected, (p) => emit({ event: 'participantDisconnected', identity: p.identity }));
room.on(RoomEvent.Disconnected, (reason) => emit({ event: 'disconnected', reason }));
// Media: subscribed tracks are kept by kind for the watch commands.
const tracks = new Map();
const trackEvent = (name) => (publicationOrTrack, participant) => emit({
    event: name, from: participant?.identity ?? '', sid: publicationOrTrack.sid,
    kind: publicationOrTrack.kind === TrackKind.KIND_VIDEO ? 'video' : 'audio',
    source: publicationOrTrack.source, mimeType: publicationOrTrack.mimeType ?? '',
    width: publicationOrTrack.width ?? 0, height: publicationOrTrack.height ?? 0 });
room.on(RoomEvent.TrackPublished, trackEvent('trackPublished'));
room.on(RoomEvent.TrackUnpublished, trackEvent('trackUnpublished'));
room.on(RoomEvent.TrackMuted, trackEvent('trackMuted'));
room.on(RoomEvent.TrackUnmuted, trackEvent('trackUnmuted'));
room.on(RoomEvent.TrackSubscribed, (track, publication, participant) => {
    tracks.set(track.kind === TrackKind.KIND_VIDEO ? 'video' : 'audio', track);
    trackEvent('trackSubscribed')(publication, participant);
});
room.on(RoomEvent.TrackUnsubscribed, (track, publication, participant) => {
    tracks.delete(track.kind === TrackKind.KIND_VIDEO ? 'video' : 'audio');
    trackEvent('trackUnsubscribed')(publication, participant);
});
room.on(RoomEvent.LocalTrackSubscribed, (track) => emit({ event: 'localTrackSubscribed', sid: track.sid }));
room.on(RoomEvent.DataReceived, (payload, participant, kind, topic) => {
    const text = new TextDecoder().decode(payload);
    const from = participant?.identity ?? '';
    if (pending.has(text)) {
        pending.get(text)();
        pending.delete(text);
        return;
    }
    if (echoTopics.has(topic)) {
        room.localParticipant.publishData(payload, { reliable: true, topic, destination_identities: [from] });
        return;
    }
    emit({ event: 'data', topic, payload: text, from });
});

for (const topic of streamTopics) {
    room.registerByteStreamHandler(topic, async (reader, { identity }) => {
        const started = Date.now();
        const hash = createHash('sha256');
        let received = 0;
        try {
            for await (const chunk of reader) {
                hash.update(chunk);
                received += chunk.length;
            }
            emit({ event: 'stream', topic, from: identity, id: reader.info.streamId, name: reader.info.name,
                   size: reader.info.totalSize, attributes: reader.info.attributes ?? {},
                   mimeType: reader.info.mimeType, received, sha256: hash.digest('hex'), ms: Date.now() - started });
        } catch (error) {
            emit({ event: 'streamFailed', topic, from: identity, message: String(error) });
        }
    });
}

async function sendStream(command) {
    const started = Date.now();
    const writer = await room.localParticipant.streamBytes({
        name: command.name, topic: command.topic, attributes: command.attributes ?? {},
        destinationIdentities: command.destinations ?? [], totalSize: command.size,
        mimeType: 'application/octet-stream' });
    const piece = 64 * 1024;
    const hash = createHash('sha256');
    for (let offset = 0; offset < command.size; offset += piece) {
        const chunk = pattern(offset, Math.min(piece, command.size - offset));
        hash.update(chunk);
        await writer.write(chunk);
    }
    await writer.close();
    emit({ event: 'streamSent', sha256: hash.digest('hex'), ms: Date.now() - started });
}

async function pingPong(command) {
    const times = [];
    for (let i = 0; i < command.count; ++i) {
        const id = `ping-${i}-${Math.random()}`;
        const answered = new Promise((resolve) => pending.set(id, resolve));
        const started = process.hrtime.bigint();
        await room.localParticipant.publishData(new TextEncoder().encode(id),
            { reliable: true, topic: command.topic, destination_identities: [command.to] });
        await answered;
        times.push(Number(process.hrtime.bigint() - started) / 1e6);
    }
    times.sort((a, b) => a - b);
    const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
    emit({ event: 'pingPong', p50: at(0.5), p99: at(0.99) });
}

/** Reads video frames for `ms` after the first; reports their rate, sizes and the colours
 * at the given points (fractions of the width and height) of the last frame. */
async function watchVideo(command) {
    const track = tracks.get('video');
    if (!track) throw new Error('no video track subscribed');
    const reader = new VideoStream(track).getReader();
    const sizes = new Set();
    let frames = 0;
    let last = null;
    let started = 0;
    try {
        while (true) {
            const { value } = await reader.read();
            if (!started) started = Date.now();
            frames++;
            sizes.add(`${value.frame.width}x${value.frame.height}`);
            last = value.frame;
            if (Date.now() - started >= command.ms) break;
        }
    } finally {
        reader.releaseLock();
    }
    const rgba = last.type === VideoBufferType.RGBA ? last : last.convert(VideoBufferType.RGBA);
    const pixels = (command.points ?? []).map(([fx, fy]) => {
        const x = Math.min(rgba.width - 1, Math.floor(fx * rgba.width));
        const y = Math.min(rgba.height - 1, Math.floor(fy * rgba.height));
        const i = (y * rgba.width + x) * 4;
        return [rgba.data[i], rgba.data[i + 1], rgba.data[i + 2]];
    });
    const seconds = (Date.now() - started) / 1000;
    emit({ event: 'video', frames, fps: (frames - 1) / seconds, sizes: [...sizes], pixels });
}

/** Reads `frames` audio frames (10 ms each) after skipping `skip` and reports their
 * root-mean-square level. */
async function watchAudio(command) {
    const track = tracks.get('audio');
    if (!track) throw new Error('no audio track subscribed');
    const reader = new AudioStream(track, 48000, 1).getReader();
    let energy = 0;
    let samples = 0;
    try {
        for (let i = 0; i < (command.skip ?? 0); i++) await reader.read();
        for (let i = 0; i < command.frames; i++) {
            const { value } = await reader.read();
            for (const sample of value.data) energy += sample * sample;
            samples += value.data.length;
        }
    } finally {
        reader.releaseLock();
    }
    emit({ event: 'audio', frames: command.frames, rms: Math.sqrt(energy / Math.max(1, samples)) });
}

/** Publishes a camera (a moving grey ramp, 320x180 at 15 fps) and a microphone (a 440 Hz
 * tone), fed until unpublished. */
const media = { publications: [], timers: [] };
async function publishMedia() {
    const width = 320;
    const height = 180;
    const video = new VideoSource(width, height);
    let n = 0;
    media.timers.push(setInterval(() => {
        const data = new Uint8Array(width * height * 4);
        for (let i = 0; i < data.length; i += 4) {
            data[i] = data[i + 1] = data[i + 2] = (i / 4 + n * 8) & 0xff;
            data[i + 3] = 255;
        }
        n++;
        video.captureFrame(new VideoFrame(data, width, height, VideoBufferType.RGBA));
    }, 1000 / 15));
    const audio = new AudioSource(48000, 1);
    let t = 0;
    media.timers.push(setInterval(() => {
        const frame = AudioFrame.create(48000, 1, 4800);
        for (let i = 0; i < frame.data.length; i++, t++) frame.data[i] = Math.round(6000 * Math.sin(2 * Math.PI * 440 * t / 48000));
        audio.captureFrame(frame).catch(() => {});
    }, 100));
    const camera = await room.localParticipant.publishTrack(LocalVideoTrack.createVideoTrack('camera', video),
        new TrackPublishOptions({ source: TrackSource.SOURCE_CAMERA, simulcast: false }));
    const microphone = await room.localParticipant.publishTrack(LocalAudioTrack.createAudioTrack('microphone', audio),
        new TrackPublishOptions({ source: TrackSource.SOURCE_MICROPHONE }));
    media.publications.push(camera, microphone);
    emit({ event: 'mediaPublished', video: camera.sid, audio: microphone.sid });
}

async function unpublishMedia() {
    for (const publication of media.publications.splice(0)) {
        await room.localParticipant.unpublishTrack(publication.sid);
    }
    for (const timer of media.timers.splice(0)) clearInterval(timer);
    emit({ event: 'mediaUnpublished' });
}

async function run(command) {
    switch (command.cmd) {
        case 'publish':
            await room.localParticipant.publishData(new TextEncoder().encode(command.payload),
                { reliable: true, topic: command.topic, destination_identities: command.destinations ?? [] });
            emit({ event: 'published' });
            break;
        case 'publishMany':  // in order, each awaited before the next goes
            for (const payload of command.payloads) {
                await room.localParticipant.publishData(new TextEncoder().encode(payload),
                    { reliable: true, topic: command.topic });
            }
            emit({ event: 'publishedMany', count: command.payloads.length });
            break;
        case 'echo':
            echoTopics.add(command.topic);
            emit({ event: 'echoing' });
            break;
        case 'sendStream':
            await sendStream(command);
            break;
        case 'pingPong':
            await pingPong(command);
            break;
        case 'watchVideo':
            await watchVideo(command);
            break;
        case 'watchAudio':
            await watchAudio(command);
            break;
        case 'publishMedia':
            await publishMedia();
            break;
        case 'unpublishMedia':
            await unpublishMedia();
            break;
        case 'tracksOf': {
            const participant = [...room.remoteParticipants.values()].find((p) => p.identity === command.identity);
            const publications = participant ? [...participant.trackPublications.values()] : [];
            emit({ event: 'tracksOf', identity: command.identity, present: !!participant,
                   tracks: publications.map((p) => ({ sid: p.sid, subscribed: !!p.track,
                       kind: p.kind === TrackKind.KIND_VIDEO ? 'video' : 'audio' })) });
            break;
        }
        case 'remotes':
            emit({ event: 'remotes', identities: [...room.remoteParticipants.values()].map((p) => p.identity) });
            break;
        case 'leave':
            await room.disconnect();
            emit({ event: 'left' });
            process.exit(0);
    }
}

try {
    await room.connect(url, token, { autoSubscribe: true, dynacast: false });
    emit({ event: 'joined', identity: room.localParticipant.identity,
           remotes: [...room.remoteParticipants.values()].map((p) => p.identity) });
} catch (error) {
    emit({ event: 'error', message: String(error) });
    process.exit(1);
}

const lines = createInterface({ input: process.stdin });
lines.on('line', (line) => {
    run(JSON.parse(line)).catch((error) => emit({ event: 'error', message: String(error) }));
});
lines.on('close', () => room.disconnect().finally(() => process.exit(0)));
