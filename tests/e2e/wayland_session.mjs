// quorva Support end to end on a Wayland desktop: the real client on a headless GNOME
// session (mutter, PipeWire and the desktop portals of wayland-session.sh), quorva-devstack,
// and a supporter on LiveKit's Node SDK, all inside the network and PID namespace of
// netns-run.sh. The person's hands are the accessibility bus: they press the client's
// buttons and answer the system's screen-share and remote-desktop dialogs.
//   node wayland_session.mjs --client <quorva-support> --devstack <quorva-devstack>
//        --event-window <quorva_event_window> --accessibility-tool <quorva_accessibility_tool>
//        --port <port>
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { assert, makeToken, trace } from '../../devstack/tests/interop/harness.mjs';
import { connectRoom, deferDispose, sdk } from '../../devstack/tests/interop/rtc_node.mjs';
import { startProcess } from './lib/processes.mjs';
import { parseOptions, query, run, runFlow, startDevstack, withWholeLeakStacks } from './lib/session.mjs';
import { waitUntil } from './lib/waiting.mjs';

const { RoomEvent, TrackKind, VideoBufferType, VideoStream } = sdk;

const options = parseOptions(['client', 'devstack', 'event-window', 'accessibility-tool']);
if (!process.env.WAYLAND_DISPLAY) throw new Error('run this inside wayland-session.sh');

const httpUrl = `http://127.0.0.1:${options.port}`;
// The session's one monitor (wayland-session.sh).
const screen = { width: 1280, height: 800 };
// Where the supporter taps: the event window (full screen) in the bottom left corner,
// away from the client's windows, which mutter places in the middle.
const aim = { x: 64, y: 736 };
const typed = 'Hello 42';
const controlTopic = 'qs.control';

async function waylandSession(context, reports) {
    deferDispose(context);
    const root = mkdtempSync(join(tmpdir(), 'quorva-e2e-wayland-'));
    context.defer(() => rmSync(root, { recursive: true, force: true }));
    const home = join(root, 'home');
    mkdirSync(home, { recursive: true });

    /** Runs the accessibility tool: `press <label>`, `shows <text>` or a dialog's answer. */
    const person = async (...args) => {
        try {
            await run(options['accessibility-tool'], [...args, '90'], { timeout: 100_000 });
        } catch (error) {
            throw new Error(`the person could not ${args.join(' ')}: ${error.stderr ?? error.message}`);
        }
        trace(`person: ${args.join(' ')}`);
    };

    // GStreamer's plugin registry, in the session's fresh cache folder, is built once
    // here: built by the server's first call or the client's start, it would take their
    // time (under the sanitizers, longer than the client waits for the server).
    await run('gst-inspect-1.0', ['coreelements'], { timeout: 180_000 });
    trace('GStreamer registry');

    // The support service and LiveKit-compatible server. The client gathers 127.0.0.1
    // for a server on loopback; the SDK's WebRTC never takes loopback candidates.
    const dataDir = join(root, 'devstack');
    mkdirSync(dataDir);
    const { database } = await startDevstack(context, reports, options, dataDir, ['127.0.0.1', '10.77.0.1']);
    // A first participant costs the server its WebRTC's first start (plugins, keys), which
    // under the sanitizers on a loaded machine outlasts the client's wait for the server:
    // a participant of a room of its own pays it, while the client starts.
    const apiSecret = readFileSync(join(dataDir, 'livekit-api-secret'), 'utf8').trim();
    const warmedUp = (async () => {
        const warmUp = await connectRoom(`ws://127.0.0.1:${options.port}`,
            await makeToken({ apiSecret }, 'warm-up', 'warm-up', { key: 'devkey' }), 'warming up the server');
        await warmUp.disconnect();
        trace('server warmed up');
    })();
    warmedUp.catch(() => {});  // awaited below

    // The application the supporter works in: full screen, printing what it receives.
    const waylandEnv = { ...process.env, QT_QPA_PLATFORM: 'wayland' };
    delete waylandEnv.DISPLAY;
    const windowLines = [];
    const window = startProcess('event window', options['event-window'], [],
        { env: waylandEnv, onLine: (line) => windowLines.push(line) });
    context.defer(() => window.child.kill('SIGTERM'));
    reports.showOutput(window);
    const windowLine = (what, predicate, from = 0, ms = 60_000) => waitUntil(() => {
        assert(window.running(), `the event window ended:\n${window.output()}`);
        return windowLines.slice(from).find(predicate);
    }, what, ms);
    await windowLine('the event window', (line) => line === `shown ${screen.width}x${screen.height}`);

    // The person's computer: the client with a home folder of its own (the session's cache
    // folder, with the registry), in English, on the session's bus (where the portals
    // are), visible on the accessibility bus.
    const clientEnv = withWholeLeakStacks({
        ...waylandEnv, HOME: home, XDG_CONFIG_HOME: join(home, '.config'),
        XDG_DATA_HOME: join(home, '.local/share'),
        LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8', LANGUAGE: 'en', QT_LINUX_ACCESSIBILITY_ALWAYS_ON: '1',
    });
    const client = startProcess('client', options.client, [], { env: clientEnv });
    // A Wayland client cannot be asked to close its window from outside: it is stopped.
    context.defer(() => client.child.kill('SIGTERM'));
    reports.showOutput(client);

    // "Share my screen", then the system's dialog: the person picks the monitor. A start
    // that fails (a loaded machine can keep the server from answering in time) shows the
    // start screen again, and the person presses once more; a second failure fails the
    // test. The restore token spares the dialog then, but should it come it is answered.
    await warmedUp;
    const startFailures = () => client.output().split('quorva: start failed').length - 1;
    for (let attempt = 1; ; ++attempt) {
        const failedBefore = startFailures();
        await person('press', 'Share my screen');
        const dialog = person('share-dialog', 'share');
        if (attempt === 1) await dialog;
        else dialog.catch(() => {});
        let live = false;
        person('shows', 'Waiting for the supporter…').then(() => { live = true; }, () => {});
        const outcome = await waitUntil(() => {
            assert(client.running(), `the client ended:\n${client.output()}`);
            if (startFailures() > failedBefore) return 'failed';
            return live ? 'live' : null;
        }, 'the session to wait for a supporter', 90_000);
        if (outcome === 'live') break;
        assert(attempt < 2, `the session did not start twice:\n${client.output()}`);
        const reason = client.output().split('\n').filter((line) => line.includes('quorva: start failed')).at(-1);
        console.error(`note: the first start failed (${reason}); "Share my screen" is pressed again`);
    }
    const [session] = await query(database,
        'SELECT id, code FROM sessions WHERE ended_at IS NULL ORDER BY created_at DESC LIMIT 1');
    assert(session, 'the service holds the waiting session');
    trace(`session ${session.id} waits with code ${session.code}`);

    // The supporter joins with the code.
    const reply = await fetch(`${httpUrl}/api/agent/join`, {
        method: 'POST', headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ code: session.code, name: 'Ada Lovelace' }),
    });
    const joined = await reply.json();
    assert(reply.ok && joined.token, `the supporter joins: ${reply.status} ${JSON.stringify(joined)}`);
    const messages = [];
    const frames = { count: 0, first: null };
    const readers = [];
    const room = await connectRoom(joined.livekitUrl, joined.token, 'the supporter joining');
    context.defer(() => room.disconnect());
    context.defer(() => Promise.all(readers.map((reader) => reader.cancel().catch(() => {}))));
    room.on(RoomEvent.DataReceived, (payload, participant, _kind, topic) => {
        if (topic !== controlTopic || !participant) return;
        try {
            messages.push(JSON.parse(new TextDecoder().decode(payload)));
        } catch {
            // not a control message
        }
    });
    const watch = (track) => {
        if (track.kind !== TrackKind.KIND_VIDEO) return;
        const reader = new VideoStream(track).getReader();
        readers.push(reader);
        (async () => {
            for (;;) {
                const { value, done } = await reader.read();
                if (done) return;
                if (!frames.first) {
                    const rgba = value.frame.convert(VideoBufferType.RGBA);
                    const at = (x, y) => [...rgba.data.subarray((y * rgba.width + x) * 4, (y * rgba.width + x) * 4 + 3)];
                    frames.first = {
                        width: rgba.width, height: rgba.height,
                        aim: at(Math.round(aim.x * rgba.width / screen.width), Math.round(aim.y * rgba.height / screen.height)),
                    };
                }
                ++frames.count;
            }
        })().catch(() => {});
    };
    room.on(RoomEvent.TrackSubscribed, watch);
    for (const participant of room.remoteParticipants.values()) {
        for (const publication of participant.trackPublications.values()) {
            if (publication.track) watch(publication.track);
        }
    }
    const message = (what, predicate, from = 0, ms = 60_000) => waitUntil(
        () => messages.slice(from).find(predicate), what, ms);
    const send = async (t, fields = {}) => {
        const id = crypto.randomUUID();
        await room.localParticipant.publishData(
            new TextEncoder().encode(JSON.stringify({ v: 1, t, id, ...fields })),
            { reliable: true, topic: controlTopic });
        return id;
    };
    const acked = (id, what) => message(`the answer to ${what}`, (m) => m.t === 'ack' && m.ref === id);
    trace('supporter joined');

    // The screen is seen: the monitor's size, and the event window's colour where it is.
    const shared = await message('the "screen" message', (m) => m.t === 'screen');
    assert(shared.w === screen.width && shared.h === screen.height,
        `the screen is ${screen.width}x${screen.height}: ${JSON.stringify(shared)}`);
    await waitUntil(() => frames.first, 'the first frame of the shared screen', 60_000);
    const { width, height, aim: colour } = frames.first;
    assert(width === screen.width && height === screen.height, `the video is ${width}x${height}`);
    // Qt's dark cyan, as VP8 carries it.
    assert(Math.abs(colour[0]) < 40 && Math.abs(colour[1] - 128) < 40 && Math.abs(colour[2] - 128) < 40,
        `the video shows the event window at ${aim.x},${aim.y}: ${colour}`);
    trace(`video ${width}x${height}`);

    // Control: asked for by the supporter, allowed in the client's dialog and then in the
    // system's remote-desktop dialog.
    let from = messages.length;
    await send('control_request', { scope: 'device' });
    await person('press', 'Allow control');
    await person('remote-desktop-dialog', 'share');
    const state = await message('the control state', (m) => m.t === 'control_state', from, 90_000);
    assert(state.granted === true && state.scope === 'device', `control granted: ${JSON.stringify(state)}`);
    trace('control granted');

    // A tap lands where it was aimed. The compositor hands the pointer to the window
    // under it once it has moved there: a tap that the window did not see is repeated.
    const tapped = `press left ${aim.x} ${aim.y}`;
    let press = null;
    for (let attempt = 1; !press; ++attempt) {
        const lines = windowLines.length;
        const id = await send('tap', { x: aim.x / screen.width, y: aim.y / screen.height });
        const answer = await acked(id, 'the tap');
        assert(answer.ok === true, `the tap is done: ${JSON.stringify(answer)}`);
        press = await windowLine('the tap in the event window', (line) => line.startsWith('press'), lines, 10_000)
            .catch((error) => {
                if (attempt >= 5) throw error;
                return null;
            });
    }
    assert(press === tapped, `the tap aimed at ${aim.x},${aim.y} arrived as "${press}"`);
    trace('tap');

    // Text arrives in the window, key by key.
    const lines = windowLines.length;
    const id = await send('text', { value: typed });
    const answer = await acked(id, 'the text');
    assert(answer.ok === true, `the text is typed: ${JSON.stringify(answer)}`);
    const keyText = () => windowLines.slice(lines).filter((line) => line.startsWith('key '))
        .map((line) => line.split(' ').slice(3).join(' ') || ' ').join('');
    await waitUntil(() => keyText() === typed, `the text "${typed}" (so far "${keyText()}")`, 60_000);
    trace('text');

    // The supporter ends the session: the person leaves the room and the client shows
    // its start screen saying so.
    let left = false;
    room.on(RoomEvent.ParticipantDisconnected, () => { left = true; });
    await send('end', { reason: 'ended_by_agent' });
    await person('shows', 'The supporter ended the session.');
    await waitUntil(() => left || room.remoteParticipants.size === 0, 'the person to leave the room', 30_000);
    assert(frames.count > 0 && client.running(), 'the client runs on after the session');
    trace('ended');
}

await runFlow('e2e_wayland_session', waylandSession, 300_000);
