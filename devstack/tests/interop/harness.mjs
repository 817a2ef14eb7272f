// Shared pieces of the interop tests: the development server as a child process, tokens
// from the official server SDK, and small waiting helpers with hard time-outs.
// Tests run inside netns-run.sh, so the server listens on the namespace's own address.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AccessToken } from 'livekit-server-sdk';

export const serverAddress = process.env.QUORVA_INTEROP_ADDRESS ?? '10.77.0.1';
export const apiKey = 'interop-key';

// Leak reports need whole stacks: GLib and GStreamer are built without frame pointers,
// and their load-time allocations are only recognisable (and suppressed) that way.
function serverEnvironment() {
    const env = { ...process.env };
    if (env.ASAN_OPTIONS !== undefined) env.ASAN_OPTIONS += ':fast_unwind_on_malloc=0';
    return env;
}

/** Starts quorva-devstack (path in argv[2]) and resolves once it listens. */
export async function startServer({ port = 7880, extraArgs = [] } = {}) {
    const binary = process.argv[2];
    if (!binary) throw new Error('usage: node <test>.mjs <path to quorva-devstack>');
    const dataDir = mkdtempSync(join(tmpdir(), 'quorva-devstack-'));
    const child = spawn(binary, [
        '--listen', serverAddress, '--port', String(port), '--ice-address', serverAddress,
        '--data-dir', dataDir, '--api-key', apiKey, ...extraArgs,
    ], { stdio: ['ignore', 'pipe', 'pipe'], env: serverEnvironment() });
    let stderr = '';
    child.stderr.on('data', (chunk) => {
        stderr += chunk;
        if (process.env.QUORVA_INTEROP_VERBOSE) process.stderr.write(chunk);
    });
    let stdout = '';
    await withTimeout(new Promise((resolve, reject) => {
        child.stdout.on('data', (chunk) => {
            stdout += chunk;
            if (stdout.includes('listening on')) resolve();
        });
        child.once('exit', (code) => reject(new Error(`server exited early (${code}): ${stderr}`)));
    }), 60_000, 'server start');
    // A server that uses an external LiveKit server has no secret of its own.
    const secretFile = join(dataDir, 'livekit-api-secret');
    const apiSecret = existsSync(secretFile) ? readFileSync(secretFile, 'utf8').trim() : undefined;
    const server = {
        pid: child.pid,
        url: `ws://${serverAddress}:${port}`,
        httpUrl: `http://${serverAddress}:${port}`,
        apiSecret,
        secretFile,
        dataDir,
        stderr: () => stderr,
        /** Stops the server and fails when it does not exit cleanly (sanitizer reports). */
        async stop() {
            if (child.exitCode === null) {
                child.kill('SIGTERM');
                await withTimeout(once(child, 'exit'), 60_000, 'server stop');
            }
            rmSync(dataDir, { recursive: true, force: true });
            if (child.exitCode !== 0) {
                throw new Error(`server exited with ${child.exitCode ?? child.signalCode}:\n${stderr}`);
            }
        },
    };
    return server;
}

/** A token for `identity` in `room`, signed with the server's secret unless told otherwise. */
export async function makeToken(server, identity, room, { grant = {}, ttl = '10m', secret, key } = {}) {
    const token = new AccessToken(key ?? apiKey, secret ?? server.apiSecret, { identity, ttl });
    token.addGrant({ roomJoin: true, room, ...grant });
    return token.toJwt();
}

export function withTimeout(promise, ms, what) {
    let timer;
    const timeout = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms);
    });
    return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

/** Resolves with the arguments of the first `event` for which `predicate` holds. */
export function waitForEvent(emitter, event, predicate = () => true, ms = 30_000) {
    let listener;
    const promise = new Promise((resolve) => {
        listener = (...args) => {
            if (predicate(...args)) resolve(args);
        };
        emitter.on(event, listener);
    });
    return withTimeout(promise, ms, `event ${event}`).finally(() => emitter.off(event, listener));
}

export function assert(condition, message) {
    if (!condition) throw new Error(`assertion failed: ${message}`);
}

export function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

/**
 * Runs one test with a hard time-out. `body(context)` gets a context whose cleanups run
 * afterwards in reverse order; the process exits 0 only when the body and the cleanups pass.
 */
export async function runTest(name, body, { timeoutMs = 150_000 } = {}) {
    const cleanups = [];
    const context = { defer: (fn) => cleanups.push(fn) };
    const hardStop = setTimeout(() => {
        console.error(`${name}: FAILED (hard time-out of ${timeoutMs} ms)`);
        process.exit(1);
    }, timeoutMs);
    let failed = false;
    try {
        await body(context);
    } catch (error) {
        failed = true;
        console.error(`${name}: FAILED: ${error?.stack ?? error}`);
    }
    for (const cleanup of cleanups.reverse()) {
        try {
            await cleanup();
        } catch (error) {
            failed = true;
            console.error(`${name}: cleanup FAILED: ${error?.stack ?? error}`);
        }
    }
    clearTimeout(hardStop);
    console.log(`${name}: ${failed ? 'FAILED' : 'passed'}`);
    process.exit(failed ? 1 : 0);
}

const startedAt = Date.now();
/** With QUORVA_INTEROP_VERBOSE set, prints a step with the time since the test started. */
export function trace(step) {
    if (process.env.QUORVA_INTEROP_VERBOSE) {
        console.error(`[${((Date.now() - startedAt) / 1000).toFixed(2)} s] ${step}`);
    }
}
