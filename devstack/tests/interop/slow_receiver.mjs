// Back-pressure: a receiver whose process is stopped in the middle of a byte stream
// makes the server stop reading the sender, not queue the stream for it. Meanwhile data
// between the others flows, and once the receiver runs again every receiver gets the
// whole stream intact.
import { createHash, randomBytes } from 'node:crypto';
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { assert, makeToken, runTest, startServer, trace, withTimeout } from './harness.mjs';
import { RoomEvent, deferDispose, joinNode, waitForParticipant } from './rtc_node.mjs';

const here = dirname(fileURLToPath(import.meta.url));
// Small enough for the SDK peers (they log every SCTP packet) and for the sender's own
// buffer while the server does not read it; well above the test's high mark.
const size = 4 * 1024 * 1024;
const highMark = 256 * 1024;
const stoppedMs = 8_000;

await runTest('slow_receiver', async (context) => {
    deferDispose(context);
    const server = await startServer({ extraArgs: ['--data-high-mark', String(highMark)] });
    context.defer(() => server.stop());
    const logSays = (text, ms) => withTimeout(new Promise((resolve) => {
        const check = () => (server.stderr().includes(text) ? resolve() : setTimeout(check, 50));
        check();
    }), ms, `the server logging "${text}"`);

    const child = spawn(process.execPath, [join(here, 'child_receiver.mjs'), server.url,
        await makeToken(server, 'slow', 'room-b')], { stdio: ['ignore', 'pipe', 'inherit'] });
    context.defer(() => { child.kill('SIGCONT'); child.kill('SIGKILL'); });
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    const childSays = (pattern, ms) => withTimeout(new Promise((resolve) => {
        const check = () => {
            const match = output.match(pattern);
            if (match) resolve(match); else setTimeout(check, 50);
        };
        check();
    }), ms, `the child saying ${pattern}`);

    const [sender, other, pinger] = await Promise.all(['sender', 'other', 'pinger'].map(
        (identity) => joinNode(context, server, identity, 'room-b')));
    await childSays(/joined/, 75_000);
    for (const identity of ['slow', 'other']) await waitForParticipant(sender, identity);
    await waitForParticipant(pinger, 'other');

    const content = randomBytes(size);
    const expected = createHash('sha256').update(content).digest('hex');
    const otherGot = new Promise((resolve, reject) => {
        other.registerByteStreamHandler('qs.file', async (reader) => {
            try {
                const hash = createHash('sha256');
                let length = 0;
                for await (const chunk of reader) {
                    hash.update(chunk);
                    length += chunk.length;
                }
                resolve({ length, hash: hash.digest('hex') });
            } catch (error) {
                reject(error);
            }
        });
    });
    let pings = 0;
    other.on(RoomEvent.DataReceived, (_payload, participant) => {
        if (participant?.identity === 'pinger') pings += 1;
    });

    const writer = await sender.localParticipant.streamBytes({
        topic: 'qs.file', destinationIdentities: ['slow', 'other'], totalSize: size,
    });
    const writing = (async () => {
        for (let offset = 0; offset < size; offset += 240_000) {
            await writer.write(content.subarray(offset, Math.min(offset + 240_000, size)));
        }
        await writer.close();
    })();
    writing.catch(() => {});
    await childSays(/receiving/, 60_000);
    child.kill('SIGSTOP');
    trace('the slow receiver is stopped');

    // The server falls behind on the stopped receiver and stops reading the sender.
    await logSays('until', 60_000);
    trace('the server stopped reading the sender');
    const pingsBefore = pings;
    let sent = 0;
    const pingTimer = setInterval(() => {
        pinger.localParticipant.publishData(new TextEncoder().encode(`ping ${sent += 1}`),
            { reliable: true, topic: 'qs.ping', destination_identities: ['other'] }).catch(() => {});
    }, 100);
    context.defer(() => clearInterval(pingTimer));
    await new Promise((resolve) => setTimeout(resolve, stoppedMs));
    clearInterval(pingTimer);
    const pingsDuring = pings - pingsBefore;
    assert(!server.stderr().includes('reads the data of'),
        'the server read the sender again while the receiver was stopped');
    child.kill('SIGCONT');
    trace(`the slow receiver runs again; the other got ${pingsDuring} of ${sent} pings meanwhile`);
    assert(pingsDuring > 0, 'no data reached the other receiver while one was stopped');

    const [slowResult] = await childSays(/received \d+ [0-9a-f]+/, 150_000);
    const [, length, hash] = slowResult.match(/received (\d+) ([0-9a-f]+)/);
    assert(Number(length) === size, `the stopped receiver got ${length} bytes`);
    assert(hash === expected, 'the stopped receiver got other bytes');
    trace('the stopped receiver has the whole stream');
    const otherResult = await withTimeout(otherGot, 60_000, 'the other receiver\'s stream');
    assert(otherResult.length === size && otherResult.hash === expected,
        `the other receiver got ${otherResult.length} other bytes`);
    await withTimeout(writing, 30_000, 'the sender finishing');
    assert(server.stderr().includes('reads the data of'), 'the sender was never read again');
}, { timeoutMs: 240_000 });
