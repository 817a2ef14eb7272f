// The installed quorva-support on a private Xvfb against the development stack:
//  - it shows its window, found by its title, with the icon the desktop entry names;
//  - with a newer version named in the downloads folder's LATEST it offers the update, and
//    "Download" hands /downloads/latest/linux to the browser, which gets the package;
//  - without a GStreamer plug-in it refuses to start and names the missing element.
// Run inside devstack/tests/interop/netns-run.sh: the stack takes the port the package was
// built against on a loopback of its own.
//   node installed_app.mjs --client /usr/bin/quorva-support --devstack <quorva-devstack>
//        --close-window <e2e_close_window> --downloads <folder> --package <.deb> --port 7880
import { execFile } from 'node:child_process';
import {
    chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { parseArgs, promisify } from 'node:util';
import { assert, runTest, trace } from '../../devstack/tests/interop/harness.mjs';
import {
    captureScreen, click, findWindow, saveScreenshot, startXvfb, windowRect, xdotool,
} from '../e2e/lib/desktop.mjs';
import { startProcess } from '../e2e/lib/processes.mjs';
import { waitUntil } from '../e2e/lib/waiting.mjs';

const run = promisify(execFile);
const { values: options } = parseArgs({
    options: {
        client: { type: 'string' },
        devstack: { type: 'string' },
        'close-window': { type: 'string' },
        downloads: { type: 'string' },
        package: { type: 'string' },
        port: { type: 'string', default: '7880' },
    },
});
const title = 'quorva Support';

/** The version after `version`: its last part plus one. */
function nextVersion(version) {
    const parts = version.split('.').map(Number);
    parts[parts.length - 1] += 1;
    return parts.join('.');
}

/** Words tesseract reads in `rect` of the screen, each with its box in screen pixels. */
async function readWords(screen, rect, workFile) {
    const scale = 3;
    const width = rect.width * scale;
    const height = rect.height * scale;
    const pixels = Buffer.alloc(width * height);
    for (let y = 0; y < height; ++y) {
        for (let x = 0; x < width; ++x) {
            const [r, g, b] = screen.rgb(rect.x + Math.floor(x / scale), rect.y + Math.floor(y / scale));
            pixels[y * width + x] = Math.round(0.299 * r + 0.587 * g + 0.114 * b);
        }
    }
    writeFileSync(workFile, Buffer.concat([Buffer.from(`P5\n${width} ${height}\n255\n`, 'ascii'), pixels]));
    const { stdout } = await run('tesseract', [workFile, 'stdout', '--psm', '11', 'tsv'], {
        timeout: 30_000, env: { ...process.env, OMP_THREAD_LIMIT: '1' },
    });
    return stdout.split('\n').slice(1).map((line) => line.split('\t')).filter((f) => f.length >= 12 && f[11].trim())
        .map((f) => ({
            text: f[11].trim(),
            x: rect.x + (Number(f[6]) + Number(f[8]) / 2) / scale,
            y: rect.y + (Number(f[7]) + Number(f[9]) / 2) / scale,
        }));
}

async function installedApp(context) {
    const root = mkdtempSync(join(tmpdir(), 'quorva-package-'));
    context.defer(() => rmSync(root, { recursive: true, force: true }));
    const dir = (...parts) => {
        const path = join(root, ...parts);
        mkdirSync(path, { recursive: true });
        return path;
    };
    const { display, framebuffer } = await startXvfb(context, dir('framebuffer'));
    const screen = () => captureScreen(framebuffer);
    const screenshot = join(process.cwd(), 'package_installed_app.png');
    rmSync(screenshot, { force: true });
    let failing = true;
    context.defer(() => { if (failing) saveScreenshot(screen(), screenshot); });

    // The person's computer: a home of its own, English, and a "browser" that records the
    // address it is asked to open.
    const home = dir('home');
    const runtime = dir('runtime');
    chmodSync(runtime, 0o700);
    const bin = dir('bin');
    const opened = join(root, 'opened-url');
    writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s' "$1" > '${opened}'\n`);
    chmodSync(join(bin, 'xdg-open'), 0o755);
    const clientEnv = {
        ...process.env, DISPLAY: display, QT_QPA_PLATFORM: 'xcb', HOME: home,
        XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local/share'),
        XDG_CACHE_HOME: join(home, '.cache'), XDG_RUNTIME_DIR: runtime, LANG: 'C.UTF-8',
        LC_ALL: 'C.UTF-8', LANGUAGE: 'en', PATH: `${bin}:${process.env.PATH}`,
    };
    delete clientEnv.WAYLAND_DISPLAY;
    delete clientEnv.DBUS_SESSION_BUS_ADDRESS;
    const closeWindow = async () => {
        const id = await findWindow(display, title, 10_000);
        await run(options['close-window'], [id], { env: clientEnv, timeout: 10_000 });
    };

    // The version the package names, and a newer one in LATEST.
    const { stdout: versionLine } = await run(options.client, ['--version']);
    const installed = versionLine.trim().split(' ').at(-1);
    const newer = nextVersion(installed);
    writeFileSync(join(options.downloads, 'LATEST'), `${newer}\n`);

    const devstack = startProcess('devstack', options.devstack, [
        '--listen', '127.0.0.1', '--port', options.port, '--data-dir', dir('devstack'),
        '--downloads-dir', options.downloads,
    ]);
    context.defer(() => devstack.stop());
    await waitUntil(() => devstack.output().includes('listening on'), 'the development stack', 60_000);

    const client = startProcess('client', 'dbus-run-session', ['--', options.client], { env: clientEnv });
    context.defer(() => client.stop({ ask: closeWindow }));

    // Its window, by its title, with the icon the desktop entry names.
    const window = await findWindow(display, title, 60_000);
    trace(`window ${window}`);
    const { stdout: properties } = await run('xprop', ['-id', window, 'WM_CLASS', '_NET_WM_ICON'], {
        env: clientEnv, maxBuffer: 16 * 1024 * 1024,
    });
    assert(/_NET_WM_ICON\(CARDINAL\) =/.test(properties), `the window has no icon:\n${properties.slice(0, 400)}`);
    assert(/WM_CLASS\(STRING\) = "quorva-support"/.test(properties),
        `the window's class does not match the desktop entry:\n${properties.split('\n')[0]}`);

    // The update notice, and its "Download" button.
    const ocrFile = join(root, 'screen.pgm');
    const download = await waitUntil(async () => {
        const rect = await windowRect(display, await findWindow(display, title));
        const words = await readWords(screen(), rect, ocrFile);
        const text = words.map((w) => w.text).join(' ');
        trace(`the client reads: ${text}`);
        return text.includes(`(${newer})`) && text.includes('available')
            ? words.find((w) => w.text === 'Download') : null;
    }, `the notice of version ${newer} with its Download button`, 60_000);
    await click(display, download.x, download.y);
    const url = await waitUntil(() => {
        try {
            return readFileSync(opened, 'utf8');
        } catch {
            return null;
        }
    }, 'the browser to be asked to open the download', 30_000);
    assert(url === `http://127.0.0.1:${options.port}/downloads/latest/linux`, `the browser was sent to ${url}`);

    // What the browser gets there.
    const reply = await fetch(url);
    assert(reply.status === 200, `the download answered ${reply.status}`);
    assert(reply.headers.get('content-type') === 'application/vnd.debian.binary-package',
        `the download's type is ${reply.headers.get('content-type')}`);
    const disposition = reply.headers.get('content-disposition');
    assert(disposition === `attachment; filename="${basename(options.package)}"`,
        `the download is offered as ${disposition}`);
    const body = Buffer.from(await reply.arrayBuffer());
    assert(body.equals(readFileSync(options.package)), 'the download is not the package');
    trace('download checked');
    await client.stop({ ask: closeWindow });

    // A missing plug-in: the program names the element and its package, and shows it.
    const plugins = dir('plugins');
    const systemPlugins = '/usr/lib/x86_64-linux-gnu/gstreamer-1.0';
    for (const file of readdirSync(systemPlugins).filter((f) => f.endsWith('.so') && f !== 'libgstsctp.so')) {
        symlinkSync(join(systemPlugins, file), join(plugins, file));
    }
    const crippled = startProcess('client without sctp', options.client, [], {
        env: {
            ...clientEnv, GST_PLUGIN_SYSTEM_PATH_1_0: plugins, GST_PLUGIN_PATH_1_0: '',
            GST_REGISTRY_1_0: join(root, 'registry.bin'),
        },
    });
    context.defer(() => crippled.child.kill('SIGKILL'));
    await waitUntil(() => crippled.output().includes('\nsctpenc (gstreamer1.0-plugins-bad)'),
        'the message naming the missing element', 60_000);
    assert(crippled.output().includes('parts of GStreamer are missing'), `no message:\n${crippled.output()}`);
    assert(!crippled.output().includes('\nwebrtcbin ('), `an element that is there was named:\n${crippled.output()}`);
    await findWindow(display, title, 30_000);
    failing = false;
}

runTest('package_installed_app', installedApp, { timeoutMs: 300_000 });
