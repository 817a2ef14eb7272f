// livekit-client in headless Chromium and media through the server: the browser shows an
// @livekit/rtc-node participant's screen share (its video element reports the published
// size and advancing frames) and publishes a microphone track of its own (a tone from Web
// Audio), which the Node participant receives; muting it there is seen as TrackMuted and
// TrackUnmuted; unpublishing and leaving are seen on both sides.
import { RoomEvent, TrackKind } from '@livekit/rtc-node';
import {
    assert, makeToken, runTest, startServer, trace, waitForEvent, withTimeout,
} from './harness.mjs';
import { openLivekitPage } from './chromium.mjs';
import { pattern, publishPattern, toneLevel } from './media_sources.mjs';
import { deferDispose, joinNode, waitForParticipant } from './rtc_node.mjs';

await runTest('media_browser', async (context) => {
    deferDispose(context);
    const server = await startServer();
    context.defer(() => server.stop());
    const nodePeer = await joinNode(context, server, 'node-peer', 'room-web-media');
    const video = await publishPattern(context, nodePeer);

    const page = await openLivekitPage(context,
        { extraArgs: ['--autoplay-policy=no-user-gesture-required'] });
    const token = await makeToken(server, 'browser-peer', 'room-web-media');
    await withTimeout(page.evaluate(async ({ url, token }) => {
        const { Room, RoomEvent: Events, Track } = window.LivekitClient;
        const room = new Room();
        window.events = [];
        room.on(Events.TrackSubscribed, (track, publication, participant) => {
            window.events.push(`subscribed ${publication.trackSid} ${participant.identity}`);
            if (track.kind === Track.Kind.Video) {
                const element = track.attach();
                element.muted = true;
                document.body.append(element);
                window.video = element;
            }
        });
        room.on(Events.TrackUnsubscribed, (_track, publication) => {
            window.events.push(`unsubscribed ${publication.trackSid}`);
        });
        // The transports get as long as the Node participants' joins (connectRoom).
        await room.connect(url, token, { peerConnectionTimeout: 60_000 });
        window.room = room;
    }, { url: server.url, token }), 75_000, 'browser joining');
    trace('browser joined');

    // The browser shows the Node participant's screen share.
    await withTimeout(page.waitForFunction(
        () => window.video && window.video.videoWidth > 0, null, { timeout: 20_000 }),
    25_000, 'video element size');
    // Its frames advance: ten more are shown after the first.
    const firstShown = await page.evaluate(
        () => window.video.getVideoPlaybackQuality().totalVideoFrames);
    await withTimeout(page.waitForFunction(
        (first) => window.video.getVideoPlaybackQuality().totalVideoFrames >= first + 10,
        firstShown, { timeout: 20_000 }), 25_000, 'ten more video frames shown');
    const shown = await page.evaluate(
        () => ({ width: window.video.videoWidth, height: window.video.videoHeight }));
    trace(`browser video ${shown.width}x${shown.height}, advancing`);
    assert(shown.width === pattern.width && shown.height === pattern.height,
        `video element size ${shown.width}x${shown.height}`);
    const events = await page.evaluate(() => window.events);
    assert(events.includes(`subscribed ${video.publication.sid} node-peer`),
        `browser events ${events}`);

    // The browser publishes a microphone track; Node receives the tone.
    await waitForParticipant(nodePeer, 'browser-peer');
    const nodeGetsAudio = waitForEvent(nodePeer, RoomEvent.TrackSubscribed,
        (track) => track.kind === TrackKind.KIND_AUDIO, 20_000);
    const browserTrackSid = await withTimeout(page.evaluate(async () => {
        const { LocalAudioTrack, Track } = window.LivekitClient;
        const audio = new AudioContext();
        await audio.resume();
        const tone = audio.createOscillator();
        tone.frequency.value = 440;
        const destination = audio.createMediaStreamDestination();
        tone.connect(destination);
        tone.start();
        const track = new LocalAudioTrack(destination.stream.getAudioTracks()[0]);
        const publication = await window.room.localParticipant.publishTrack(track,
            { source: Track.Source.Microphone });
        window.microphone = publication;
        return publication.trackSid;
    }), 20_000, 'browser publishing');
    const [audioTrack, audioPublication] = await nodeGetsAudio;
    assert(audioPublication.sid === browserTrackSid, 'node receives the browser\'s track');
    const { rms, silentFrames } = await toneLevel(audioTrack);
    trace(`browser tone rms ${rms.toFixed(0)} after ${silentFrames} silent frames`);
    assert(rms > 500, `the browser's tone arrives (rms ${rms.toFixed(0)})`);

    // Mute and unmute.
    const muted = waitForEvent(nodePeer, RoomEvent.TrackMuted,
        (publication) => publication.sid === browserTrackSid);
    await page.evaluate(() => window.microphone.mute());
    await muted;
    const unmuted = waitForEvent(nodePeer, RoomEvent.TrackUnmuted,
        (publication) => publication.sid === browserTrackSid);
    await page.evaluate(() => window.microphone.unmute());
    await unmuted;
    trace('mute and unmute seen');

    // The browser unpublishes; Node sees it go.
    const unpublished = waitForEvent(nodePeer, RoomEvent.TrackUnpublished,
        (publication) => publication.sid === browserTrackSid);
    await page.evaluate(() => window.room.localParticipant.unpublishTrack(
        window.microphone.track));
    await unpublished;

    // Node leaves; the browser sees the screen share go.
    video.stop();
    await nodePeer.disconnect();
    await withTimeout(page.waitForFunction(
        (sid) => window.events.includes(`unsubscribed ${sid}`), video.publication.sid,
        { timeout: 15_000 }), 20_000, 'browser seeing the track go');
    trace('unpublish and leave seen');
    await page.evaluate(() => window.room.disconnect());
});
