// Media that interop tests publish from @livekit/rtc-node: video frames with a known,
// moving pattern, and a tone; and the checks a receiver makes on what arrives.
import { withTimeout } from './harness.mjs';
import {
    AudioFrame, AudioSource, AudioStream, LocalAudioTrack, LocalVideoTrack, TrackPublishOptions,
    TrackSource, VideoBufferType, VideoFrame, VideoSource,
} from '@livekit/rtc-node';

export const pattern = { width: 640, height: 360, block: 48, row: 156, step: 8, fps: 30 };
const background = 60;

/** RGBA pixels of frame `n`: grey, with a red block on `pattern.row` that moves right. */
export function patternFrame(n) {
    const { width, height, block, row, step } = pattern;
    const data = new Uint8Array(width * height * 4).fill(background);
    const x0 = blockX(n);
    for (let y = row; y < row + block; y++) {
        for (let x = x0; x < x0 + block; x++) {
            const i = (y * width + x) * 4;
            data[i] = 230;
            data[i + 1] = 30;
            data[i + 2] = 30;
        }
    }
    for (let i = 3; i < data.length; i += 4) data[i] = 255;
    return new VideoFrame(data, width, height, VideoBufferType.RGBA);
}

export function blockX(n) {
    const { width, block, step } = pattern;
    return (n * step) % (width - block);
}

/**
 * Where the red block is in a received frame (any buffer type), or null when the frame does
 * not show the pattern: grey background in the corners, a red run on the block's middle row.
 */
export function findBlock(frame) {
    const rgba = frame.type === VideoBufferType.RGBA ? frame : frame.convert(VideoBufferType.RGBA);
    const { width, height, data } = rgba;
    const pixel = (x, y) => {
        const i = (y * width + x) * 4;
        return [data[i], data[i + 1], data[i + 2]];
    };
    const grey = ([r, g, b]) => Math.abs(r - background) < 30 && Math.abs(g - background) < 30
        && Math.abs(b - background) < 30;
    const red = ([r, g, b]) => r > 170 && g < 90 && b < 90;
    if (![pixel(4, 4), pixel(width - 5, height - 5), pixel(4, height - 5)].every(grey)) return null;
    const y = pattern.row + Math.floor(pattern.block / 2);
    let start = -1;
    let run = 0;
    for (let x = 0; x < width; x++) {
        if (red(pixel(x, y))) {
            if (start < 0) start = x;
            run++;
        }
    }
    return run >= pattern.block / 2 ? { x: start, run } : null;
}

/** Publishes the moving pattern as a screen share at 30 frames per second. */
export async function publishPattern(context, room) {
    const source = new VideoSource(pattern.width, pattern.height);
    const track = LocalVideoTrack.createVideoTrack('pattern', source);
    let n = 0;
    const timer = setInterval(() => {
        source.captureFrame(patternFrame(n++), BigInt(Math.round(performance.now() * 1000)));
    }, 1000 / pattern.fps);
    context.defer(() => clearInterval(timer));
    // The SDK's screen-share default for this size is 3 frames per second.
    const options = new TrackPublishOptions({
        source: TrackSource.SOURCE_SCREENSHARE,
        simulcast: false,
        videoEncoding: { maxBitrate: 2_000_000n, maxFramerate: pattern.fps },
    });
    const publication = await room.localParticipant.publishTrack(track, options);
    return { publication, stop: () => clearInterval(timer) };
}

/**
 * Publishes a microphone track whose source is never given a frame: the publication and
 * its negotiation without a stream of media, for tests of signalling only.
 */
export async function publishQuietMicrophone(room) {
    const source = new AudioSource(48000, 1);
    const track = LocalAudioTrack.createAudioTrack('quiet', source);
    const options = new TrackPublishOptions({ source: TrackSource.SOURCE_MICROPHONE });
    return { publication: await room.localParticipant.publishTrack(track, options) };
}

/** Publishes a 440 Hz tone from the microphone source, in 10 ms frames. */
export async function publishTone(context, room) {
    const sampleRate = 48000;
    const source = new AudioSource(sampleRate, 1);
    const track = LocalAudioTrack.createAudioTrack('tone', source);
    const options = new TrackPublishOptions({ source: TrackSource.SOURCE_MICROPHONE });
    const publication = await room.localParticipant.publishTrack(track, options);
    let running = true;
    let t = 0;
    const pump = (async () => {
        while (running) {
            const frame = AudioFrame.create(sampleRate, 1, sampleRate / 100);
            for (let i = 0; i < frame.data.length; i++, t++) {
                frame.data[i] = Math.round(8000 * Math.sin((2 * Math.PI * 440 * t) / sampleRate));
            }
            await source.captureFrame(frame);
        }
    })();
    const stop = async () => {
        running = false;
        await pump;
    };
    context.defer(stop);
    return { publication, stop };
}

/**
 * The RMS level of `frames` 10 ms frames of a received audio track, counted from the first
 * frame with sound. A subscribed track gives silent frames until the publisher's first
 * packets arrive, which can take a while after the subscription (the publisher's transport
 * may still be connecting), so the window starts with the sound, not with the subscription.
 * Resolves with `{ rms, silentFrames }`, the frames skipped before the sound.
 */
export async function toneLevel(track, frames = 50) {
    const reader = new AudioStream(track, 48000, 1).getReader();
    const next = async (ms) => (await withTimeout(reader.read(), ms, 'audio frame')).value;
    try {
        // The first frames may come only with the first packets, or be silent until then.
        let silentFrames = 0;
        let frame = await next(30_000);
        await withTimeout((async () => {
            while (frame.data.every((sample) => sample === 0)) {
                silentFrames++;
                frame = await next(30_000);
            }
        })(), 30_000, 'the first audio frame with sound');
        let energy = 0;
        let samples = 0;
        for (let i = 0; i < frames; i++) {
            if (i > 0) frame = await next(15_000);
            for (const sample of frame.data) energy += sample * sample;
            samples += frame.data.length;
        }
        return { rms: Math.sqrt(energy / samples), silentFrames };
    } finally {
        reader.releaseLock();
    }
}
