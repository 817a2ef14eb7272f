// bench_slow-receiver: what one stopped receiver costs quorva-devstack. An
// @livekit/rtc-node participant streams 12 MiB to another that runs in a process of its
// own; once the stream arrives there, that process is stopped (SIGSTOP) for 10 s, then
// continued. Prints the server's resident memory growth during the stop and how long
// the receiver took to get the rest, with back-pressure (the default) and without it
// (--data-high-mark 0, the baseline) in the same run.
// Run by bench_slow-receiver inside netns-run.sh; argv[2] is the server binary.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
    makeToken, runTest, startServer, withTimeout,
} from '../../devstack/tests/interop/harness.mjs';
import { deferDispose, joinNode, waitForParticipant } from '../../devstack/tests/interop/rtc_node.mjs';

const interop = join(dirname(fileURLToPath(import.meta.url)), '../../devstack/tests/interop');
const streamBytes = 12 * 1024 * 1024;
const stoppedMs = 10_000;
const mib = 1024 * 1024;

function residentBytes(pid, field = 'VmRSS') {
    const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n')
        .find((l) => l.startsWith(`${field}:`));
    return Number(line.split(/\s+/)[1]) * 1024;
}

async function measure(context, extraArgs, room) {
    const server = await startServer({ extraArgs });
    const child = spawn(process.execPath, [join(interop, 'child_receiver.mjs'), server.url,
        await makeToken(server, 'slow', room)], { stdio: ['ignore', 'pipe', 'ignore'] });
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    const childSays = (pattern, ms) => withTimeout(new Promise((resolve) => {
        const check = () => {
            const match = output.match(pattern);
            if (match) resolve(match); else setTimeout(check, 20);
        };
        check();
    }), ms, `the receiver saying ${pattern}`);
    try {
        const sender = await joinNode(context, server, `sender-${room}`, room);
        await childSays(/joined/, 75_000);
        await waitForParticipant(sender, 'slow');

        const content = Buffer.alloc(streamBytes);
        for (let i = 0; i < streamBytes; i++) content[i] = (i * 31 + 7) & 0xff;
        const expected = createHash('sha256').update(content).digest('hex');
        const before = residentBytes(server.pid);
        const writer = await sender.localParticipant.streamBytes({
            topic: 'qs.file', destinationIdentities: ['slow'], totalSize: streamBytes,
        });
        const writing = (async () => {
            for (let offset = 0; offset < streamBytes; offset += 240_000) {
                await writer.write(content.subarray(offset, Math.min(offset + 240_000, streamBytes)));
            }
            await writer.close();
        })();
        writing.catch(() => {});
        await childSays(/receiving/, 60_000);
        child.kill('SIGSTOP');
        let peak = before;
        const sampler = setInterval(() => { peak = Math.max(peak, residentBytes(server.pid)); }, 50);
        await new Promise((resolve) => setTimeout(resolve, stoppedMs));
        clearInterval(sampler);
        peak = Math.max(peak, residentBytes(server.pid));
        child.kill('SIGCONT');
        const resumed = Date.now();
        let outcome;
        try {
            const [line] = await childSays(/received \d+ [0-9a-f]+/, 180_000);
            const [, length, hash] = line.match(/received (\d+) ([0-9a-f]+)/);
            outcome = Number(length) === streamBytes && hash === expected
                ? `intact ${((Date.now() - resumed) / 1000).toFixed(1)} s after it ran again`
                : `damaged (${length} bytes)`;
        } catch {
            outcome = server.stderr().includes('unsent') ? 'disconnected by the server' : 'never arrived';
        }
        await sender.disconnect();
        return { growth: peak - before, peak, outcome };
    } finally {
        child.kill('SIGCONT');
        child.kill('SIGKILL');
        await server.stop();
    }
}

await runTest('bench_slow-receiver', async (context) => {
    deferDispose(context);
    const withPressure = await measure(context, [], 'room-p');
    const without = await measure(context, ['--data-high-mark', '0'], 'room-n');
    const row = (name, r) => console.log(`  ${name}  +${(r.growth / mib).toFixed(1).padStart(5)} MiB`
        + `  (peak ${(r.peak / mib).toFixed(1)} MiB)   receiver: ${r.outcome}`);
    console.log(`server memory while one receiver of a ${streamBytes / mib} MiB stream is stopped `
        + `${stoppedMs / 1000} s (resident set growth)`);
    row('back-pressure        ', withPressure);
    row('none (baseline)      ', without);
    console.log(`  ratio                  ${(withPressure.growth / Math.max(without.growth, 1)).toFixed(2)}`
        + '   (goal: bounded by the high mark, not the stream)');
}, { timeoutMs: 900_000 });
