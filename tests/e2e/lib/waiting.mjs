// Waiting on conditions with hard time-outs: the test polls what it can observe and never
// sleeps for a fixed time in the hope that something has happened.
import { withTimeout } from '../../../devstack/tests/interop/harness.mjs';

const pollMs = 100;

/**
 * Resolves with the first truthy value of `probe()` (which may be async), polling until
 * `ms` have passed; then fails naming `what` and the last error the probe raised.
 */
export async function waitUntil(probe, what, ms = 30_000) {
    const deadline = Date.now() + ms;
    let lastError;
    for (;;) {
        try {
            const value = await withTimeout(Promise.resolve(probe()), Math.max(ms, 1000), what);
            if (value) return value;
        } catch (error) {
            lastError = error;
        }
        if (Date.now() > deadline) {
            throw new Error(`timed out after ${ms} ms waiting for ${what}` +
                (lastError ? ` (last error: ${lastError.message ?? lastError})` : ''));
        }
        await new Promise((resolve) => setTimeout(resolve, pollMs));
    }
}
