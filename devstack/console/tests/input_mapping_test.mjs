// Table tests of how the console turns mouse and keys into control messages' fields.
//   node input_mapping_test.mjs
import { build } from 'esbuild';
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const source = join(dirname(fileURLToPath(import.meta.url)), '../src/input_mapping.ts');
const bundled = await build({ entryPoints: [source], bundle: true, format: 'esm', write: false });
const mapping = await import(`data:text/javascript;base64,${Buffer.from(bundled.outputFiles[0].text).toString('base64')}`);

let failures = 0;
function check(name, actual, expected) {
    try {
        assert.deepEqual(actual, expected);
    } catch {
        failures += 1;
        console.error(`FAILED ${name}: got ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)}`);
    }
}

// A 1600×900 video in a 1000×1000 box at (100, 50): drawn 1000×562.5, bars above and below.
const box = { left: 100, top: 50, width: 1000, height: 1000 };
const top = 50 + (1000 - 562.5) / 2;
const point = (x, y, w = 1600, h = 900) => mapping.normalizedPoint(x, y, box, w, h);
check('top-left corner of the picture', point(100, top), { x: 0, y: 0 });
check('bottom-right corner', point(1100, top + 562.5), { x: 1, y: 1 });
check('centre', point(600, 550), { x: 0.5, y: 0.5 });
check('on the bar above the picture', point(600, top - 20), null);
check('left of the box', point(90, 550), null);
check('no video size yet', point(600, 550, 0, 0), null);
// A tall video: bars left and right.
check('tall video, quarter across the picture', mapping.normalizedPoint(100 + 250 + 125, 550, box, 500, 1000),
    { x: 0.25, y: 0.5 });

const a = { x: 0.2, y: 0.3 };
check('left click in place is a tap', mapping.pressMessage(0, a, { x: 0.2045, y: 0.3 }, 80),
    ['tap', { x: 0.2, y: 0.3 }]);
check('left drag is a swipe with its duration', mapping.pressMessage(0, a, { x: 0.6, y: 0.9 }, 412.6),
    ['swipe', { x1: 0.2, y1: 0.3, x2: 0.6, y2: 0.9, ms: 413 }]);
check('right click is a long press', mapping.pressMessage(2, a, { x: 0.9, y: 0.9 }, 10),
    ['long_press', { x: 0.2, y: 0.3, ms: mapping.longPressMs }]);
check('middle button sends nothing', mapping.pressMessage(1, a, a, 10), null);
check('scroll is limited', [mapping.clampScroll(25000.4), mapping.clampScroll(-12.6)], [10000, -13]);

const key = (k, mods = {}) => mapping.keyMessage({ key: k, ctrlKey: false, metaKey: false, altKey: false, ...mods });
const keys = [
    [key('a'), ['text', { value: 'a' }]],
    [key('Ä'), ['text', { value: 'Ä' }]],
    [key('😀'), ['text', { value: '😀' }]],
    [key(' '), ['text', { value: ' ' }]],
    [key('Enter'), ['key', { key: 'enter' }]],
    [key('ArrowUp'), ['key', { key: 'up' }]],
    [key('Backspace', { ctrlKey: true }), ['key', { key: 'word_backspace' }]],
    [key('ArrowRight', { altKey: true }), ['key', { key: 'word_right' }]],
    [key('a', { ctrlKey: true }), ['edit', { action: 'select_all' }]],
    [key('C', { metaKey: true }), ['edit', { action: 'copy' }]],
    [key('x', { ctrlKey: true }), ['edit', { action: 'cut' }]],
    [key('v', { ctrlKey: true }), null],
    [key('@', { ctrlKey: true, altKey: true }), ['text', { value: '@' }]],
    [key('Shift'), null],
    [key('F5'), null],
];
keys.forEach(([actual, expected], i) => check(`key case ${i}`, actual, expected));

if (failures) {
    console.error(`input_mapping: ${failures} FAILED`);
    process.exit(1);
}
console.log('input_mapping: passed');
