// livekit-client in headless Chromium (Playwright with the system's Chromium), on a page
// served from the namespace's address.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { serverAddress } from './harness.mjs';

const require = createRequire(import.meta.url);
const chromiumPath = process.env.QUORVA_CHROMIUM ?? '/usr/bin/chromium';

/**
 * Opens a page with `window.LivekitClient` loaded; everything closes with the test's
 * cleanups. `extraArgs` go to Chromium.
 */
export async function openLivekitPage(context, { extraArgs = [] } = {}) {
    const profile = mkdtempSync(join(tmpdir(), 'quorva-chromium-'));
    context.defer(() => rmSync(profile, { recursive: true, force: true }));
    // A fresh, empty profile for each run.
    const browser = await chromium.launchPersistentContext(profile, {
        executablePath: chromiumPath,
        headless: true,
        args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync',
            ...extraArgs],
    });
    context.defer(() => browser.close());
    const page = await browser.newPage();
    page.on('console', (message) => {
        if (process.env.QUORVA_INTEROP_VERBOSE) console.error(`[browser] ${message.text()}`);
    });
    // Served over HTTP from the namespace's address, as a console page would be: Chromium
    // lets only such pages (not about:blank) reach addresses in the local network.
    const pageServer = await servePage();
    context.defer(() => new Promise((resolve) => {
        pageServer.closeAllConnections();
        pageServer.close(resolve);
    }));
    await page.goto(`http://${serverAddress}:${pageServer.address().port}/`);
    await page.waitForFunction(() => window.LivekitClient !== undefined);
    return page;
}

/** A page that loads livekit-client's browser build, on a free port. */
async function servePage() {
    const sdk = readFileSync(require.resolve('livekit-client'));
    const page = '<!doctype html><title>interop</title><script src="/livekit-client.js"></script>';
    const server = http.createServer((request, response) => {
        if (request.url === '/livekit-client.js') {
            response.writeHead(200, { 'content-type': 'text/javascript' });
            response.end(sdk);
        } else {
            response.writeHead(200, { 'content-type': 'text/html' });
            response.end(page);
        }
    });
    await new Promise((resolve) => server.listen(0, serverAddress, resolve));
    return server;
}
