// What the end-to-end tests share around their flows: the command line, the development
// stack they start, the store they read back, and what they print when they fail.
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { parseArgs, promisify } from 'node:util';
import { assert, runTest } from '../../../devstack/tests/interop/harness.mjs';
import { startProcess } from './processes.mjs';
import { waitUntil } from './waiting.mjs';

export const run = promisify(execFile);

/** The command line: each of `programs` is a required --<name> <path>; --port has 7880. */
export function parseOptions(programs) {
    const { values } = parseArgs({
        options: {
            ...Object.fromEntries(programs.map((name) => [name, { type: 'string' }])),
            port: { type: 'string', default: '7880' },
        },
    });
    for (const name of programs) {
        if (!values[name]) throw new Error(`--${name} is required`);
    }
    return values;
}

/**
 * `env` for a program built with the sanitizers, with whole leak stacks: GLib's load-time
 * allocations are only recognised that way.
 */
export function withWholeLeakStacks(env) {
    const copy = { ...env };
    if (copy.ASAN_OPTIONS !== undefined) copy.ASAN_OPTIONS += ':fast_unwind_on_malloc=0';
    return copy;
}

/** Rows of an SQL query on the development stack's store, read-only, as objects. */
export async function query(database, sql) {
    const { stdout } = await run('sqlite3', ['-readonly', '-json', database, sql], { timeout: 10_000 });
    return stdout.trim() ? JSON.parse(stdout) : [];
}

/** What a reader needs to see when the flow fails, printed before anything is stopped. */
export class FailureReports {
    #reports = [];

    add(report) {
        this.#reports.push(report);
    }

    /** The end of `program`'s output (from startProcess). */
    showOutput(program) {
        this.add(() => console.error(`--- ${program.name} output (end) ---\n${program.output().slice(-6000)}`));
    }

    print() {
        for (const report of this.#reports) report();
    }
}

/**
 * Starts quorva-devstack on the loopback address at `options.port`, its data in `dataDir`,
 * offering WebRTC on `iceAddresses`; resolves once it listens, with the process and the
 * path of its store.
 */
export async function startDevstack(context, reports, options, dataDir, iceAddresses) {
    const devstack = startProcess('devstack', options.devstack, [
        '--listen', '127.0.0.1', '--port', options.port,
        ...iceAddresses.flatMap((address) => ['--ice-address', address]),
        '--data-dir', dataDir,
    ], { env: withWholeLeakStacks(process.env) });
    context.defer(() => devstack.stop());
    reports.showOutput(devstack);
    await waitUntil(() => {
        assert(devstack.running(), `the development stack ended:\n${devstack.output()}`);
        return devstack.output().includes('listening on');
    }, 'the development stack to listen', 30_000);
    return { devstack, database: join(dataDir, 'sessions.sqlite') };
}

/** Runs `flow(context, reports)` as the test `name`; the reports are printed if it fails. */
export function runFlow(name, flow, timeoutMs) {
    const reports = new FailureReports();
    return runTest(name, async (context) => {
        try {
            await flow(context, reports);
        } catch (error) {
            reports.print();
            throw error;
        }
    }, { timeoutMs });
}
