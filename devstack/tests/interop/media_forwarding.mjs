// Media through the server, between official @livekit/rtc-node participants: one publishes
// a screen share with a known moving pattern and a tone; the others (one already there,
// one joining later) receive decoded frames of the published size at a steady rate that
// show the pattern moving, and audio with the tone's energy. Unpublishing the video and
// leaving take the tracks away again.
import { RoomEvent, TrackKind, VideoStream } from '@livekit/rtc-node';
import { assert, runTest, startServer, trace, waitForEvent, withTimeout } from './harness.mjs';
import { findBlock, pattern, publishPattern, publishTone, toneLevel } from './media_sources.mjs';
import { deferDispose, joinNode, waitForParticipant } from './rtc_node.mjs';

/** Reads video frames for `ms` after the first; returns their arrival times and blocks. */
async function watchVideo(track, ms) {
    const reader = new VideoStream(track).getReader();
    const frames = [];
    try {
        const first = await withTimeout(reader.read(), 30_000, 'first video frame');
        const startedAt = Date.now();
        const record = ({ value }) => frames.push({
            at: Date.now(), width: value.frame.width, height: value.frame.height,
            block: findBlock(value.frame),
        });
        record(first);
        while (Date.now() - startedAt < ms) {
            record(await withTimeout(reader.read(), 5_000, 'next video frame'));
        }
    } finally {
        reader.releaseLock();
    }
    return frames;
}

function checkVideo(who, frames, seconds) {
    const sizes = new Set(frames.map((f) => `${f.width}x${f.height}`));
    assert(sizes.size === 1 && sizes.has(`${pattern.width}x${pattern.height}`),
        `${who} frame sizes ${[...sizes]}`);
    const fps = (frames.length - 1) / seconds;
    let longestGapMs = 0;
    for (let i = 1; i < frames.length; i++) {
        longestGapMs = Math.max(longestGapMs, frames[i].at - frames[i - 1].at);
    }
    trace(`${who}: ${frames.length} frames, ${fps.toFixed(1)} per second, longest gap ${longestGapMs} ms`);
    assert(fps >= 15, `${who} receives ${fps.toFixed(1)} frames per second`);
    assert(longestGapMs < 1000, `${who} waited ${longestGapMs} ms for a frame`);
    const shown = frames.filter((f) => f.block);
    assert(shown.length >= frames.length * 0.8, `${who}: ${shown.length} of ${frames.length} frames show the pattern`);
    const positions = new Set(shown.map((f) => f.block.x));
    assert(positions.size >= 5, `${who} sees the block at ${positions.size} places`);
}

await runTest('media_forwarding', async (context) => {
    deferDispose(context);
    const server = await startServer();
    context.defer(() => server.stop());

    const publisher = await joinNode(context, server, 'publisher', 'room-media');
    const early = await joinNode(context, server, 'early', 'room-media');
    await waitForParticipant(early, 'publisher');

    const earlyVideo = waitForEvent(early, RoomEvent.TrackSubscribed,
        (track) => track.kind === TrackKind.KIND_VIDEO, 20_000);
    const earlyAudio = waitForEvent(early, RoomEvent.TrackSubscribed,
        (track) => track.kind === TrackKind.KIND_AUDIO, 20_000);
    const video = await publishPattern(context, publisher);
    const audio = await publishTone(context, publisher);
    assert(video.publication.sid.startsWith('TR_'), `video sid ${video.publication.sid}`);
    trace('published');

    const [videoTrack, videoPublication, from] = await earlyVideo;
    assert(from.identity === 'publisher', `video from ${from.identity}`);
    assert(videoPublication.sid === video.publication.sid, 'the subscribed track is the published one');
    assert(videoPublication.mimeType === 'video/VP8', `mime type ${videoPublication.mimeType}`);
    checkVideo('early', await watchVideo(videoTrack, 2_000), 2);

    const [audioTrack] = await earlyAudio;
    const { rms, silentFrames } = await toneLevel(audioTrack);
    trace(`tone rms ${rms.toFixed(0)} after ${silentFrames} silent frames`);
    assert(rms > 1000, `the tone arrives (rms ${rms.toFixed(0)})`);

    // A newcomer gets the tracks that are already there, and a keyframe to start from.
    const late = await joinNode(context, server, 'late', 'room-media');
    const [lateTrack] = await waitForEvent(late, RoomEvent.TrackSubscribed,
        (track) => track.kind === TrackKind.KIND_VIDEO, 20_000);
    checkVideo('late', await watchVideo(lateTrack, 1_000), 1);

    const unsubscribed = waitForEvent(early, RoomEvent.TrackUnsubscribed,
        (track) => track.sid === video.publication.sid);
    const unpublished = waitForEvent(early, RoomEvent.TrackUnpublished,
        (publication) => publication.sid === video.publication.sid);
    video.stop();
    await publisher.localParticipant.unpublishTrack(video.publication.sid);
    await Promise.all([unsubscribed, unpublished]);
    trace('video unpublished');
    assert(early.remoteParticipants.get('publisher').trackPublications.size === 1,
        'only the audio track is left');

    const audioGone = waitForEvent(late, RoomEvent.TrackUnsubscribed,
        (track) => track.kind === TrackKind.KIND_AUDIO);
    const left = waitForEvent(late, RoomEvent.ParticipantDisconnected,
        (participant) => participant.identity === 'publisher');
    await audio.stop();
    await publisher.disconnect();
    await Promise.all([audioGone, left]);
    trace('publisher left');
});
