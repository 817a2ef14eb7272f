// The test's X display: a private Xvfb whose screen the test reads back from the
// framebuffer file Xvfb keeps (-fbdir), and xdotool for the person's mouse and keyboard.
import { execFile, spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { promisify } from 'node:util';
import { withTimeout } from '../../../devstack/tests/interop/harness.mjs';
import { waitUntil } from './waiting.mjs';

const run = promisify(execFile);

export const screenSize = { width: 1280, height: 800 };

/** Starts Xvfb on a free display number; resolves with { display, stop() }. */
export async function startXvfb(context, fbDir) {
    const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0',
        `${screenSize.width}x${screenSize.height}x24`, '-nolisten', 'tcp', '+extension', 'XTEST',
        '-noreset', '-fbdir', fbDir], { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    let number = '';
    await withTimeout(new Promise((resolve, reject) => {
        child.stdio[3].on('data', (chunk) => {
            number += chunk;
            if (number.includes('\n')) resolve();
        });
        child.once('exit', (code) => reject(new Error(`Xvfb exited (${code}): ${stderr}`)));
    }), 20_000, 'Xvfb start');
    const display = `:${number.trim()}`;
    context.defer(() => {
        child.kill('SIGTERM');
    });
    return { display, framebuffer: join(fbDir, 'Xvfb_screen0') };
}

/** xdotool on `display`; resolves with its output. */
export async function xdotool(display, ...args) {
    const { stdout } = await run('xdotool', args.map(String), {
        env: { ...process.env, DISPLAY: display }, timeout: 10_000,
    });
    return stdout.trim();
}

/**
 * The id of the visible window whose title is exactly `title`, once there is one; the
 * largest when there are several (a program's small helper windows may share its title).
 */
export async function findWindow(display, title, ms = 30_000) {
    const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
    return waitUntil(async () => {
        const found = await xdotool(display, 'search', '--onlyvisible', '--name', pattern)
            .catch(() => '');  // xdotool fails when nothing matches
        let best = null;
        for (const id of found.split('\n').filter(Boolean)) {
            const rect = await windowRect(display, id);
            const area = rect.width * rect.height;
            if (!best || area > best.area) best = { id, area };
        }
        return best?.id;
    }, `a window named "${title}"`, ms);
}

/** The window's place on the screen: { x, y, width, height }. */
export async function windowRect(display, id) {
    const shell = await xdotool(display, 'getwindowgeometry', '--shell', id);
    const value = (key) => Number(new RegExp(`^${key}=(-?\\d+)$`, 'm').exec(shell)[1]);
    return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
}

export async function click(display, x, y) {
    await xdotool(display, 'mousemove', Math.round(x), Math.round(y), 'click', '1');
}

/**
 * The screen as Xvfb holds it right now (an XWD image: big-endian header, 32-bit pixels in
 * the server's byte order).
 */
export function captureScreen(framebuffer) {
    const bytes = readFileSync(framebuffer);
    const header = (index) => bytes.readUInt32BE(index * 4);
    const headerSize = header(0);
    const width = header(4);
    const height = header(5);
    const byteOrder = header(7);
    const bitsPerPixel = header(11);
    const bytesPerLine = header(12);
    const colours = header(19);
    if (bitsPerPixel !== 32) throw new Error(`unexpected framebuffer depth ${bitsPerPixel}`);
    const origin = headerSize + colours * 12;
    const littleEndian = byteOrder === 0;
    return {
        width,
        height,
        /** [red, green, blue] of one pixel. */
        rgb(x, y) {
            const at = origin + y * bytesPerLine + x * 4;
            const value = littleEndian ? bytes.readUInt32LE(at) : bytes.readUInt32BE(at);
            return [(value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff];
        },
    };
}

/**
 * Filled areas of one colour inside `rect`, as a person sees buttons: runs of at least
 * `minRun` pixels of `colour` in a row (a button's label breaks its rows into such runs),
 * joined with the overlapping runs of the rows above and below. Top to bottom, each
 * { left, top, right, bottom }, at least `minHeight` rows high.
 */
export function findFilledAreas(screen, rect, colour, { minRun = 24, minHeight = 24, tolerance = 8 } = {}) {
    const matches = (x, y) => screen.rgb(x, y).every((c, i) => Math.abs(c - colour[i]) <= tolerance);
    const left = Math.max(0, rect.x);
    const right = Math.min(screen.width, rect.x + rect.width);
    const top = Math.max(0, rect.y);
    const bottom = Math.min(screen.height, rect.y + rect.height);
    const areas = [];
    let open = [];  // areas that reached the previous row, with that row's extent
    for (let y = top; y < bottom; ++y) {
        const runs = [];
        let runStart = -1;
        for (let x = left; x <= right; ++x) {
            if (x < right && matches(x, y)) {
                if (runStart < 0) runStart = x;
            } else if (runStart >= 0) {
                if (x - runStart >= minRun) runs.push([runStart, x - 1]);
                runStart = -1;
            }
        }
        const reached = [];
        for (const [from, to] of runs) {
            let area = open.find((a) => a.rowLeft <= to && from <= a.rowRight);
            if (!area) {
                area = { left: from, top: y, right: to, bottom: y, rowLeft: from, rowRight: to };
                areas.push(area);
            }
            if (!reached.includes(area)) {
                reached.push(area);
                area.nextLeft = from;
                area.nextRight = to;
            }
            area.nextLeft = Math.min(area.nextLeft, from);
            area.nextRight = Math.max(area.nextRight, to);
            area.left = Math.min(area.left, from);
            area.right = Math.max(area.right, to);
            area.bottom = y;
        }
        for (const area of reached) {
            area.rowLeft = area.nextLeft;
            area.rowRight = area.nextRight;
        }
        open = reached;
    }
    return areas.filter((area) => area.bottom - area.top + 1 >= minHeight)
        .map(({ left: l, top: t, right: r, bottom: b }) => ({ left: l, top: t, right: r, bottom: b }));
}

export const centre = (area) => ({ x: (area.left + area.right) / 2, y: (area.top + area.bottom) / 2 });

/**
 * The words a person reads in `rect` of the screen: the area, in grey and enlarged three
 * times, read by tesseract. Resolves with its text.
 */
export async function readText(screen, rect, workFile) {
    const scale = 3;
    const width = rect.width * scale;
    const height = rect.height * scale;
    const header = Buffer.from(`P5\n${width} ${height}\n255\n`, 'ascii');
    const pixels = Buffer.alloc(width * height);
    for (let y = 0; y < height; ++y) {
        for (let x = 0; x < width; ++x) {
            const [r, g, b] = screen.rgb(rect.x + Math.floor(x / scale), rect.y + Math.floor(y / scale));
            pixels[y * width + x] = Math.round(0.299 * r + 0.587 * g + 0.114 * b);
        }
    }
    writeFileSync(workFile, Buffer.concat([header, pixels]));
    const { stdout } = await run('tesseract', [workFile, 'stdout', '--psm', '4'], {
        timeout: 30_000, env: { ...process.env, OMP_THREAD_LIMIT: '1' },
    });
    return stdout;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
});
function crc32(bytes) {
    let c = 0xffffffff;
    for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
}

/** Writes the whole screen as a PNG file, to see what the test saw when it failed. */
export function saveScreenshot(screen, file) {
    const chunk = (type, data) => {
        const length = Buffer.alloc(4);
        length.writeUInt32BE(data.length);
        const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
        const crc = Buffer.alloc(4);
        crc.writeUInt32BE(crc32(body));
        return Buffer.concat([length, body, crc]);
    };
    const header = Buffer.alloc(13);
    header.writeUInt32BE(screen.width, 0);
    header.writeUInt32BE(screen.height, 4);
    header.set([8, 2, 0, 0, 0], 8);  // 8-bit RGB
    const rows = Buffer.alloc(screen.height * (1 + screen.width * 3));
    for (let y = 0; y < screen.height; ++y) {
        const row = y * (1 + screen.width * 3);
        for (let x = 0; x < screen.width; ++x) rows.set(screen.rgb(x, y), row + 1 + x * 3);
    }
    writeFileSync(file, Buffer.concat([
        Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        chunk('IHDR', header), chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0)),
    ]));
}
