// Table tests of how the console turns the video receiver's stats into the line it shows.
//   node video_stats_test.mjs
import { build } from 'esbuild';
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const source = join(dirname(fileURLToPath(import.meta.url)), '../src/video_stats.ts');
const bundled = await build({ entryPoints: [source], bundle: true, format: 'esm', write: false });
const stats = await import(`data:text/javascript;base64,${Buffer.from(bundled.outputFiles[0].text).toString('base64')}`);

let failures = 0;
function check(name, actual, expected) {
    try {
        assert.deepEqual(actual, expected);
    } catch {
        failures += 1;
        console.error(`FAILED ${name}: got ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)}`);
    }
}

// Picking the inbound video stream out of a receiver's report (the browser's field names).
const inbound = {
    type: 'inbound-rtp', kind: 'video', id: 'IT01V1', timestamp: 5000, bytesReceived: 250_000,
    framesDecoded: 150, framesPerSecond: 29.97, frameWidth: 1280, frameHeight: 800, jitter: 0.01,
};
const reports = [
    ['the inbound video stream, other entries skipped',
        [{ type: 'codec', id: 'C1', timestamp: 5000 }, { type: 'transport', id: 'T1', timestamp: 5000 }, inbound],
        { id: 'IT01V1', timestamp: 5000, bytesReceived: 250_000, framesDecoded: 150, framesPerSecond: 29.97,
            frameWidth: 1280, frameHeight: 800 }],
    ['older browsers name the kind mediaType',
        [{ type: 'inbound-rtp', mediaType: 'video', id: 'V', timestamp: 1, bytesReceived: 10 }],
        { id: 'V', timestamp: 1, bytesReceived: 10 }],
    ['before the first frame: no size, no frame counts',
        [{ type: 'inbound-rtp', kind: 'video', id: 'V', timestamp: 1, bytesReceived: 0, frameWidth: undefined }],
        { id: 'V', timestamp: 1, bytesReceived: 0 }],
    ['counters that are not counts are left out',
        [{ type: 'inbound-rtp', kind: 'video', id: 'V', timestamp: 1, bytesReceived: -5, framesDecoded: NaN,
            frameWidth: '640' }],
        { id: 'V', timestamp: 1 }],
    ['an audio stream is not the video', [{ ...inbound, kind: 'audio' }], null],
    ['an outbound stream is not the video', [{ ...inbound, type: 'outbound-rtp' }], null],
    ['no timestamp', [{ ...inbound, timestamp: undefined }], null],
    ['an empty report', [], null],
];
for (const [name, report, expected] of reports) check(name, stats.videoSample(report), expected);

// Rates between two samples.
const at = (timestamp, fields = {}) => ({ id: 'V', timestamp, frameWidth: 1920, frameHeight: 1080, ...fields });
const rates = [
    ['bitrate from the bytes received over one second',
        at(1000, { bytesReceived: 100_000 }), at(2000, { bytesReceived: 325_000 }),
        { bitsPerSecond: 1_800_000, framesPerSecond: null, width: 1920, height: 1080 }],
    ['over an uneven interval the rate is per second',
        at(1000, { bytesReceived: 0, framesDecoded: 10 }), at(1250, { bytesReceived: 5000, framesDecoded: 14 }),
        { bitsPerSecond: 160_000, framesPerSecond: 16, width: 1920, height: 1080 }],
    ['decoded frames beat the browser\'s own frame rate',
        at(0, { framesDecoded: 100, framesPerSecond: 30 }), at(2000, { framesDecoded: 130, framesPerSecond: 30 }),
        { bitsPerSecond: null, framesPerSecond: 15, width: 1920, height: 1080 }],
    ['a still screen: nothing arrives',
        at(0, { bytesReceived: 9000, framesDecoded: 40 }), at(1000, { bytesReceived: 9000, framesDecoded: 40 }),
        { bitsPerSecond: 0, framesPerSecond: 0, width: 1920, height: 1080 }],
    ['the first sample: no bitrate, the browser\'s frame rate',
        null, at(1000, { bytesReceived: 5000, framesDecoded: 3, framesPerSecond: 12 }),
        { bitsPerSecond: null, framesPerSecond: 12, width: 1920, height: 1080 }],
    ['counters reset: no rates until the next sample',
        at(1000, { bytesReceived: 900_000, framesDecoded: 500 }), at(2000, { bytesReceived: 20_000, framesDecoded: 10 }),
        { bitsPerSecond: null, framesPerSecond: null, width: 1920, height: 1080 }],
    ['a new stream id: its counters are not compared with the old stream\'s',
        at(1000, { bytesReceived: 1000 }), at(2000, { id: 'W', bytesReceived: 500_000, framesPerSecond: 5 }),
        { bitsPerSecond: null, framesPerSecond: 5, width: 1920, height: 1080 }],
    ['the same timestamp twice',
        at(1000, { bytesReceived: 1000, framesDecoded: 1 }), at(1000, { bytesReceived: 2000, framesDecoded: 2 }),
        { bitsPerSecond: null, framesPerSecond: null, width: 1920, height: 1080 }],
    ['bytes missing from one sample',
        at(1000), at(2000, { bytesReceived: 2000 }),
        { bitsPerSecond: null, framesPerSecond: null, width: 1920, height: 1080 }],
    ['no picture size yet',
        at(1000, { frameWidth: undefined, frameHeight: undefined, bytesReceived: 0 }),
        at(2000, { frameWidth: 0, frameHeight: 0, bytesReceived: 1000 }),
        { bitsPerSecond: 8000, framesPerSecond: null, width: null, height: null }],
];
for (const [name, previous, current, expected] of rates) check(name, stats.videoRates(previous, current), expected);

// The line shown.
const line = (bitsPerSecond, framesPerSecond, width = 1920, height = 1080) =>
    stats.formatVideoRates({ bitsPerSecond, framesPerSecond, width, height });
const lines = [
    [line(1_800_000, 15), '1.8 Mbit/s · 15 fps · 1920×1080'],
    [line(1_849_999, 29.97), '1.8 Mbit/s · 30 fps · 1920×1080'],
    [line(12_400_000, 60, 2560, 1600), '12 Mbit/s · 60 fps · 2560×1600'],
    [line(999_400, 9.94), '999 kbit/s · 9.9 fps · 1920×1080'],
    [line(999_600, 9.96), '1.0 Mbit/s · 10 fps · 1920×1080'],
    [line(850_000, 2.5), '850 kbit/s · 2.5 fps · 1920×1080'],
    [line(9_960_000, 1), '10 Mbit/s · 1.0 fps · 1920×1080'],
    [line(4_200, 0.5), '4.2 kbit/s · 0.5 fps · 1920×1080'],
    [line(0, 0), '0 kbit/s · 0 fps · 1920×1080'],
    [line(null, 12), '12 fps · 1920×1080'],
    [line(300_000, null), '300 kbit/s · 1920×1080'],
    [line(null, null, 640, 360), '640×360'],
    [line(300_000, 12, null, null), ''],
];
lines.forEach(([actual, expected], i) => check(`line case ${i}`, actual, expected));

if (failures) {
    console.error(`video_stats: ${failures} FAILED`);
    process.exit(1);
}
console.log('video_stats: passed');
