// The programs of the test as child processes: output kept for the failure report (and
// shown as it comes with QUORVA_INTEROP_VERBOSE), lines handed to a listener, and a stop
// that fails when a program did not end cleanly (sanitizer reports end with a non-zero
// status).
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { withTimeout } from '../../../devstack/tests/interop/harness.mjs';

const verbose = Boolean(process.env.QUORVA_INTEROP_VERBOSE);

/** Starts `command`; `onLine(line)` gets each line of its standard output. */
export function startProcess(name, command, args, { env = process.env, onLine } = {}) {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], env });
    let output = '';
    let pending = '';
    const keep = (chunk) => {
        output += chunk;
        if (output.length > 400_000) output = output.slice(-200_000);
        if (verbose) process.stderr.write(`[${name}] ${chunk}`);
    };
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
        keep(chunk);
        pending += chunk;
        const lines = pending.split('\n');
        pending = lines.pop();
        for (const line of lines) onLine?.(line);
    });
    child.stderr.on('data', keep);
    const exited = once(child, 'exit');
    return {
        child,
        name,
        output: () => output,
        running: () => child.exitCode === null && child.signalCode === null,
        /**
         * Ends the process (`ask()` first when given, else SIGTERM) and fails unless it
         * exits with status 0 within `ms`.
         */
        async stop({ ask, ms = 30_000 } = {}) {
            if (this.running()) {
                if (ask) await ask();
                else child.kill('SIGTERM');
                try {
                    await withTimeout(exited, ms, `${name} to exit`);
                } catch (error) {
                    child.kill('SIGKILL');
                    throw new Error(`${error.message}\n${name} output:\n${output}`);
                }
            }
            if (child.exitCode !== 0) {
                throw new Error(`${name} exited with ${child.exitCode ?? child.signalCode}:\n${output}`);
            }
        },
    };
}
