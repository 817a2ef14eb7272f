// quorva Support end to end, as a person and a supporter use it: the real client on a
// private X display, quorva-devstack, and the supporter's console in headless Chromium,
// all inside the network and PID namespace of netns-run.sh.
//   node support_session.mjs --client <quorva-support> --devstack <quorva-devstack>
//        --target-window <e2e_target_window> --close-window <e2e_close_window> --port <port>
//
// The client is built to reach the service at http://127.0.0.1:<port>/api, so the stack
// listens on the namespace's loopback, where the client also meets it for WebRTC (it
// gathers 127.0.0.1 for a server on loopback); the console reaches WebRTC on the
// namespace's 10.77.0.1, because Chromium never takes loopback ICE candidates.
import { createHash, randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { assert, trace } from '../../devstack/tests/interop/harness.mjs';
import {
    captureScreen, centre, click, findFilledAreas, findWindow, readText, saveScreenshot, screenSize, startXvfb, windowRect,
    xdotool,
} from './lib/desktop.mjs';
import { startProcess } from './lib/processes.mjs';
import { parseOptions, query, run, runFlow, startDevstack, withWholeLeakStacks } from './lib/session.mjs';
import { startSoundServer } from './lib/sound.mjs';
import { waitUntil } from './lib/waiting.mjs';

const options = parseOptions(['client', 'devstack', 'target-window', 'close-window']);
const iceAddress = '10.77.0.1';
const httpUrl = `http://127.0.0.1:${options.port}`;
const clientTitle = 'quorva Support';
// The application's button colours: brand blue for the main and "Allow control" buttons,
// red for "End session".
const blue = [0x19, 0x8a, 0xff];
const red = [0xdc, 0x26, 0x26];
// Where the target window sits: left of the start screen (centred) and of the live bar
// (top right), so that the client never covers it.
const targetPlace = { x: 20, y: 40, width: 360, height: 300 };
const typed = 'Hello, wörld €';

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

async function supportSession(context, reports) {
    const root = mkdtempSync(join(tmpdir(), 'quorva-e2e-'));
    context.defer(() => rmSync(root, { recursive: true, force: true }));
    const dir = (...parts) => {
        const path = join(root, ...parts);
        mkdirSync(path, { recursive: true });
        return path;
    };
    const home = dir('home');
    const runtime = dir('runtime');
    chmodSync(runtime, 0o700);

    // The display.
    const { display, framebuffer } = await startXvfb(context, dir('framebuffer'));
    trace(`Xvfb on ${display}`);
    const screen = () => captureScreen(framebuffer);
    // What the screen shows when the test fails, beside the test's output.
    const screenshot = join(process.cwd(), 'e2e_support_session.png');
    rmSync(screenshot, { force: true });
    reports.add(() => saveScreenshot(screen(), screenshot));
    const xEnv = { ...process.env, DISPLAY: display, QT_QPA_PLATFORM: 'xcb' };
    delete xEnv.WAYLAND_DISPLAY;
    /** A filled area of `colour` in the client's window once one satisfies `accept`. */
    async function clientArea(what, colour, accept, ms = 30_000) {
        // The pointer off the window, so that no button shows its hover colour.
        await xdotool(display, 'mousemove', screenSize.width - 1, screenSize.height - 1);
        return waitUntil(async () => {
            const rect = await windowRect(display, await findWindow(display, clientTitle));
            const areas = findFilledAreas(screen(), rect, colour);
            const area = accept(areas, rect);
            return area ? { area, rect } : null;
        }, what, ms);
    }

    // The support service and LiveKit-compatible server. The client, signalling on
    // loopback, gathers only 127.0.0.1; Chromium never does.
    const { database } = await startDevstack(context, reports, options, dir('devstack'),
        ['127.0.0.1', iceAddress]);

    // The application the supporter will work in.
    const targetEvents = [];
    const target = startProcess('target', options['target-window'],
        [targetPlace.x, targetPlace.y, targetPlace.width, targetPlace.height].map(String), {
            env: xEnv,
            onLine: (line) => {
                try {
                    targetEvents.push(JSON.parse(line));
                } catch {
                    // not one of its reports
                }
            },
        });
    const closeWindow = async (title) => {
        const id = await findWindow(display, title, 10_000);
        await run(options['close-window'], [id], { env: xEnv, timeout: 10_000 });
    };
    context.defer(() => target.stop({ ask: () => closeWindow('quorva e2e target') }));
    reports.showOutput(target);
    const targetEvent = (what, predicate, from = 0, ms = 30_000) => waitUntil(
        () => targetEvents.slice(from).find(predicate), what, ms);
    const ready = await targetEvent('the target window', (e) => e.event === 'ready');
    const field = ready.field;
    trace(`target window at ${JSON.stringify(ready.window)}`);

    // The person's computer: the client in a session bus of its own, with a home folder
    // (and so a Downloads folder) in the test's folder, in English.
    const clientEnv = withWholeLeakStacks({
        ...xEnv, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local/share'),
        XDG_CACHE_HOME: join(home, '.cache'), XDG_RUNTIME_DIR: runtime, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8',
        LANGUAGE: 'en',
    });
    delete clientEnv.DBUS_SESSION_BUS_ADDRESS;
    clientEnv.PULSE_SERVER = await startSoundServer(context, runtime);
    const client = startProcess('client', 'dbus-run-session', ['--', options.client], { env: clientEnv });
    context.defer(() => client.stop({ ask: () => closeWindow(clientTitle) }));
    reports.showOutput(client);

    // The person presses "Share my screen" (the start screen's filled button); the live bar
    // moves to the top right corner while the session waits for a supporter. A start that
    // fails shows the start screen again, and the person presses once more; a second
    // failure fails the test.
    const startFailures = () => client.output().split('quorva: start failed').length - 1;
    for (let attempt = 1; ; ++attempt) {
        const start = await clientArea('the start screen', blue,
            (areas) => areas.filter((a) => a.bottom - a.top >= 40).at(-1), 60_000);
        trace('start screen shown');
        const failedBefore = startFailures();
        await click(display, centre(start.area).x, centre(start.area).y);
        const outcome = await waitUntil(async () => {
            assert(client.running(), `the client ended:\n${client.output()}`);
            if (startFailures() > failedBefore) return 'failed';
            const rect = await windowRect(display, await findWindow(display, clientTitle));
            return rect.x + rect.width === screenSize.width && rect.y === 0 ? 'live' : null;
        }, 'the live bar in the top right corner', 90_000);
        if (outcome === 'live') break;
        assert(attempt < 2, `the session did not start twice:\n${client.output()}`);
        const reason = client.output().split('\n').filter((line) => line.includes('quorva: start failed')).at(-1);
        console.error(`note: the first start failed (${reason}); "Share my screen" is pressed again`);
    }
    const [session] = await query(database,
        'SELECT id, code FROM sessions WHERE ended_at IS NULL ORDER BY created_at DESC LIMIT 1');
    trace(`session ${session.id} waits with code ${session.code}`);

    // The supporter opens the console and joins with the code.
    const browser = await chromium.launch({
        executablePath: process.env.QUORVA_CHROMIUM ?? '/usr/bin/chromium',
        headless: true,
        args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync',
            '--autoplay-policy=no-user-gesture-required'],
    });
    context.defer(() => browser.close());
    const page = await browser.newPage({ acceptDownloads: true, viewport: { width: 1400, height: 1100 } });
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(String(error)));
    page.on('console', (message) => trace(`[console] ${message.text()}`));
    await page.goto(`${httpUrl}/console/`);
    await page.fill('#code', session.code);
    await page.fill('#name', 'Ada Lovelace');
    await page.click('#join');
    await page.waitForSelector('#session:not([hidden])', { timeout: 30_000 });
    await page.waitForFunction(() => document.querySelector('#person-state').textContent === 'here',
        null, { timeout: 30_000 });
    trace('console joined');

    const text = (selector) => page.textContent(selector);
    const waitText = (selector, expected, ms = 30_000) => page.waitForFunction(
        ([s, e]) => document.querySelector(s).textContent === e, [selector, expected], { timeout: ms })
        .catch(async (error) => {
            throw new Error(`${selector} shows "${await text(selector)}", not "${expected}": ${error.message}`);
        });
    /** Waits for the console's log to show `line` (it logs every acknowledgement). */
    const waitLog = (line, ms = 30_000) => page.waitForFunction(
        (l) => [...document.querySelectorAll('#log li')].some((item) => item.textContent.endsWith(l)),
        line, { timeout: ms }).catch(async (error) => {
        throw new Error(`the console's log has no "${line}":\n${await text('#log')}\n${error.message}`);
    });

    // The shared screen arrives: the video shows the target window's green where it is.
    await page.waitForFunction(() => document.querySelector('#screen').videoWidth > 0, null,
        { timeout: 60_000 });
    trace('video shown');
    const green = await page.waitForFunction(({ x, y }) => {
        const video = document.querySelector('#screen');
        const canvas = document.createElement('canvas');
        canvas.width = video.videoWidth;
        canvas.height = video.videoHeight;
        const context2d = canvas.getContext('2d');
        context2d.drawImage(video, 0, 0);
        const [r, g, b] = context2d.getImageData(Math.round(x * canvas.width),
            Math.round(y * canvas.height), 1, 1).data;
        return Math.abs(r - 0x2e) < 40 && Math.abs(g - 0x8b) < 40 && Math.abs(b - 0x57) < 40
            ? [r, g, b] : null;
    }, {
        x: (targetPlace.x + targetPlace.width / 2) / screenSize.width,
        y: (targetPlace.y + targetPlace.height - 20) / screenSize.height,
    }, { timeout: 30_000, polling: 200 }).catch(() => null);
    assert(green, 'the video shows the target window where it is on the screen');

    /** The console's point over screen pixel (x, y) on the shared screen's video. */
    const videoPoint = async (x, y) => page.evaluate(({ x, y, width, height }) => {
        const stage = document.querySelector('#stage').getBoundingClientRect();
        const video = document.querySelector('#screen');
        const scale = Math.min(stage.width / video.videoWidth, stage.height / video.videoHeight);
        const left = stage.left + (stage.width - video.videoWidth * scale) / 2;
        const top = stage.top + (stage.height - video.videoHeight * scale) / 2;
        return {
            x: left + (x / width) * video.videoWidth * scale,
            y: top + (y / height) * video.videoHeight * scale,
        };
    }, { x: x + 0.5, y: y + 0.5, ...screenSize });
    const tapScreen = async (x, y) => {
        const point = await videoPoint(x, y);
        await page.mouse.click(point.x, point.y);
    };

    // Control: asked for by the console, allowed in the client's dialog.
    await page.click('#request-control');
    const allow = await clientArea('the "Allow control" button', blue,
        (areas, rect) => areas.filter((a) => a.bottom - a.top >= 30 && a.right - a.left < rect.width * 0.7).at(-1));
    trace('consent dialog shown');
    await click(display, centre(allow.area).x, centre(allow.area).y);
    await waitText('#control-state', 'granted, device');
    trace('control granted');

    // A tap on the target's text field lands where it was aimed.
    const aim = { x: field.x + Math.round(field.width / 3), y: field.y + Math.round(field.height / 2) };
    let from = targetEvents.length;
    await tapScreen(aim.x, aim.y);
    const press = await targetEvent('the tap on the target', (e) => e.event === 'press', from);
    assert(press.button === 'left' && Math.abs(press.x - aim.x) <= 3 && Math.abs(press.y - aim.y) <= 3,
        `the tap aimed at ${aim.x},${aim.y} landed at ${press.x},${press.y} (${press.button})`);
    await waitLog('tap: done');

    // Typed text arrives in the field, one key at a time, as the supporter types it.
    // Characters beyond Playwright's US layout come as from a keyboard that has them.
    const cdp = await page.context().newCDPSession(page);
    const pressCharacter = async (character) => {
        if (/^[\x20-\x7e]$/.test(character)) return page.keyboard.press(character);
        await cdp.send('Input.dispatchKeyEvent',
            { type: 'keyDown', key: character, text: character, unmodifiedText: character });
        await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: character });
    };
    await page.focus('#stage');
    for (const character of typed) await pressCharacter(character);
    await targetEvent(`the text "${typed}"`, (e) => e.event === 'text' && e.value === typed);
    trace('text typed');

    // Keys: two backspaces, then Enter.
    from = targetEvents.length;
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Enter');
    const entered = await targetEvent('Enter in the field', (e) => e.event === 'enter', from);
    assert(entered.value === typed.slice(0, -2), `after two backspaces the field holds "${entered.value}"`);

    // The wheel over the target window, down and up.
    const wheelAt = await videoPoint(targetPlace.x + targetPlace.width / 2, targetPlace.y + targetPlace.height - 60);
    await page.mouse.move(wheelAt.x, wheelAt.y);
    from = targetEvents.length;
    await page.mouse.wheel(0, 240);
    await targetEvent('the wheel turned down', (e) => e.event === 'wheel' && e.dy < 0, from);
    from = targetEvents.length;
    await page.mouse.wheel(0, -240);
    await targetEvent('the wheel turned up', (e) => e.event === 'wheel' && e.dy > 0, from);
    trace('wheel');

    // The clipboard: what the target copies reaches the console; what the console sets
    // reaches the target and reads back.
    await page.focus('#stage');
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Control+c');
    await waitText('#clipboard', typed.slice(0, -2));
    const clipboardText = 'Grüße ✓ 42';
    from = targetEvents.length;
    await page.fill('#clipboard-text', clipboardText);
    await page.click('#set-clipboard');
    await waitLog('clipboard_set: done');
    await targetEvent('the clipboard set by the console', (e) => e.event === 'clipboard' && e.text === clipboardText, from);
    await page.click('#get-clipboard');
    await waitText('#clipboard', clipboardText);
    trace('clipboard');

    // A file the console asks for, picked in the client's file dialog.
    const picked = randomBytes(300_000);
    const pickedPath = join(dir('files'), 'holiday-photo.bin');
    writeFileSync(pickedPath, picked);
    await page.click('#ask-file');
    const dialog = await findWindow(display, 'Open');
    trace('file dialog shown');
    // Keys typed while the dialog is still settling can go astray on a loaded machine; the
    // path is typed again (over whatever the name field holds) while the dialog stays open.
    const pickedLink = '#files a[download="holiday-photo.bin"]';
    const dialogOpen = async () =>
        (await xdotool(display, 'search', '--onlyvisible', '--name', '^Open$').catch(() => '')).trim() !== '';
    let link = null;
    for (let attempt = 1; !link; ++attempt) {
        await xdotool(display, 'windowfocus', dialog);
        await xdotool(display, 'key', 'ctrl+a');
        await xdotool(display, 'type', '--delay', '20', pickedPath);
        await xdotool(display, 'key', 'Return');
        link = await page.waitForSelector(pickedLink, { timeout: 15_000 }).catch(() => null);
        if (!link && !(await dialogOpen())) {
            link = await page.waitForSelector(pickedLink, { timeout: 60_000 });
        }
        if (!link) {
            assert(attempt < 3, 'the file dialog did not take the typed path three times');
            console.error('note: the file dialog is still open; the path is typed again');
        }
    }
    const downloading = page.waitForEvent('download', { timeout: 30_000 });
    await link.click();
    const download = await downloading;
    const received = readFileSync(await download.path());
    assert(received.length === picked.length && sha256(received) === sha256(picked),
        `the file arrives intact (${received.length} of ${picked.length} bytes)`);
    await waitLog('file_request: done');
    trace('file from the computer');

    // A file the console sends lands in Downloads under its cleaned name.
    const sent = randomBytes(200_000);
    await page.setInputFiles('#send-file', {
        name: 'Reports\\ März 2026.txt ', mimeType: 'text/plain', buffer: sent,
    });
    const landed = join(home, 'Downloads', 'März 2026.txt');
    await waitUntil(() => existsSync(landed) && sha256(readFileSync(landed)) === sha256(sent),
        `the sent file in ${landed}`, 60_000);
    trace('file to the computer');

    // The microphone, switched on and off by the supporter.
    await page.click('#mic');
    await waitText('#mic-state', 'on');
    // The person's voice reaches the console.
    await page.waitForFunction(() => document.querySelector('#voice').srcObject?.getAudioTracks().length > 0,
        null, { timeout: 30_000 });
    await page.click('#mic');
    await waitText('#mic-state', 'off');
    trace('microphone');

    // "Stop control" in the live bar: the button beside "End session".
    const end = await clientArea('the "End session" button beside "Stop control"', red,
        (areas, rect) => {
            const button = areas.filter((a) => a.bottom - a.top >= 30).at(-1);
            return button && button.right - button.left < rect.width * 0.7 ? button : null;
        });
    const margin = end.rect.x + end.rect.width - 1 - end.area.right;
    await click(display, (end.rect.x + margin + end.area.left - 8) / 2, centre(end.area).y);
    await waitText('#control-state', 'not granted (revoked_by_user)');
    from = targetEvents.length;
    await tapScreen(aim.x, aim.y);
    await waitLog('tap: refused (not_granted)');
    assert(!targetEvents.slice(from).some((e) => e.event === 'press'), 'no tap reaches the target any more');
    trace('control stopped');

    // The supporter ends the session: the client is back on its start screen.
    await page.click('#end');
    await page.waitForSelector('#join-form:not([hidden])', { timeout: 30_000 });
    await waitUntil(async () => {
        const rect = await windowRect(display, await findWindow(display, clientTitle));
        return rect.width === 460 && rect.height === 600;
    }, 'the client back at the size of its start screen', 30_000);
    await clientArea('the start screen again', blue, (areas) => areas.filter((a) => a.bottom - a.top >= 40).at(-1));
    const ocrFile = join(root, 'screen.pgm');
    await waitUntil(async () => {
        const rect = await windowRect(display, await findWindow(display, clientTitle));
        const words = (await readText(screen(), rect, ocrFile)).replace(/\s+/g, ' ');
        trace(`the client reads: ${words}`);
        return words.includes('The supporter ended the session.');
    }, 'the start screen to say "The supporter ended the session."', 30_000);
    trace('ended');

    // The service holds the session's events in order. Control is withdrawn for "app" and
    // then "device" in one go, and the two reports race each other to the service.
    const expected = [
        [{ type: 'control_requested', scope: 'device' }],
        [{ type: 'control_granted', scope: 'device' }],
        [{ type: 'clipboard_read' }],
        [{ type: 'clipboard_written' }],
        [{ type: 'clipboard_read' }],
        [{ type: 'file_from_device', name: 'holiday-photo.bin', size: picked.length }],
        [{ type: 'file_to_device', name: 'März 2026.txt', size: sent.length }],
        [{ type: 'mic_on', reason: 'agent' }],
        [{ type: 'mic_off', reason: 'agent' }],
        [{ type: 'control_revoked', scope: 'app', reason: 'revoked_by_user' },
            { type: 'control_revoked', scope: 'device', reason: 'revoked_by_user' }],
    ];
    const count = expected.flat().length;
    const events = await waitUntil(async () => {
        const rows = await query(database, 'SELECT type, scope, reason, name, size FROM events' +
            ` WHERE session_id = '${session.id.replace(/'/g, "''")}' ORDER BY id`);
        return rows.length >= count ? rows : null;
    }, 'the session\'s events at the service', 30_000);
    const shown = events.map((e) => JSON.stringify(e)).join('\n');
    assert(events.length === count, `the service holds ${events.length} events:\n${shown}`);
    const fits = (event, want) => Object.entries(want).every(([key, value]) => event[key] === value);
    let next = 0;
    for (const group of expected) {
        const batch = events.slice(next, next + group.length);
        next += group.length;
        assert(group.every((want) => batch.some((event) => fits(event, want))) &&
            batch.every((event) => group.some((want) => fits(event, want))),
        `events ${next - group.length} to ${next - 1} are ${JSON.stringify(group)}:\n${shown}`);
    }
    assert(pageErrors.length === 0, `no page errors: ${pageErrors.join('; ')}`);
}

await runFlow('e2e_support_session', supportSession, 200_000);
