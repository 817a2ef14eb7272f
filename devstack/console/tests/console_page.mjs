// The console in headless Chromium joins a session by its code, shows the client's screen
// share with what arrives of it, and speaks the control messages with a client on the
// official Node SDK, through quorva-devstack.
//   node console_page.mjs <path to quorva-devstack>   (inside netns-run.sh)
import { readFileSync } from 'node:fs';
import { chromium } from 'playwright-core';
import { assert, runTest, startServer, trace, waitForEvent, withTimeout } from '../../tests/interop/harness.mjs';
import { pattern, publishPattern } from '../../tests/interop/media_sources.mjs';
import { deferDispose, joinNode } from '../../tests/interop/rtc_node.mjs';

const uuid4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

/** The next "qs.control" message the client receives from a supporter. */
function nextMessage(client, predicate = () => true) {
    return waitForEvent(client, 'dataReceived', (payload, participant, _kind, topic) =>
        topic === 'qs.control' && participant?.identity.startsWith('agent-') &&
        predicate(JSON.parse(new TextDecoder().decode(payload))))
        .then(([payload]) => {
            const text = new TextDecoder().decode(payload);
            return { text, message: JSON.parse(text) };
        });
}

function checkEnvelope({ text, message }, type) {
    assert(text.startsWith(`{"v":1,"t":"${type}","id":"`), `envelope comes first: ${text}`);
    assert(uuid4.test(message.id), `id is a version-4 UUID: ${message.id}`);
}

async function publish(client, fields) {
    const message = { v: 1, id: crypto.randomUUID(), ...fields };
    await client.localParticipant.publishData(new TextEncoder().encode(JSON.stringify(message)),
        { reliable: true, topic: 'qs.control' });
    return message;
}

await runTest('console_page', async (context) => {
    deferDispose(context);
    const server = await startServer();
    context.defer(() => server.stop());

    const created = await (await fetch(`${server.httpUrl}/api/sessions`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ platform: 'linux', appVersion: 'desktop-0.1.2' }),
    })).json();
    assert(created.livekitUrl === server.url, `livekitUrl ${created.livekitUrl}`);
    const client = await joinNode(context, server, 'client-test', `qs-${created.sessionId}`);

    const browser = await chromium.launch({
        executablePath: process.env.QUORVA_CHROMIUM ?? '/usr/bin/chromium',
        headless: true,
        args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    context.defer(() => browser.close());
    const page = await browser.newPage({ acceptDownloads: true });
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(String(error)));

    await page.goto(`${server.httpUrl}/`);
    assert(page.url().endsWith('/console/'), `/ leads to the console: ${page.url()}`);

    // A wrong code is refused with a readable text.
    await page.fill('#code', 'ZZZZZZ');
    await page.fill('#name', 'Ada Lovelace');
    await page.click('#join');
    await page.waitForSelector('#join-error:not([hidden])', { timeout: 10_000 });
    assert((await page.textContent('#join-error')).includes('No open session'), 'wrong code text');

    const agentArrives = waitForEvent(client, 'participantConnected',
        (p) => p.identity.startsWith('agent-'), 30_000);
    await page.fill('#code', created.code.toLowerCase());
    await page.click('#join');
    await page.waitForSelector('#session:not([hidden])', { timeout: 30_000 });
    assert(await page.isHidden('#join-form'), 'the join form is not shown once joined');
    const [agent] = await agentArrives;
    assert(/^agent-[a-z0-9]{16}$/.test(agent.identity), `a random identity: ${agent.identity}`);
    assert(agent.name === 'Ada Lovelace', `the typed name travels as the name: ${agent.name}`);
    assert((await page.textContent('#status')).includes('Ada Lovelace'), 'status names the supporter');
    await page.waitForFunction(() => document.querySelector('#person-state').textContent === 'here');
    const statsHidden = () => page.$eval('#video-stats', (line) => line.hidden);
    assert(await statsHidden(), 'no video, no stats line');
    // The client shares its screen (a moving pattern); what arrives is checked further down,
    // once it has had time to play.
    const share = await publishPattern(context, client);

    // Buttons become messages.
    let received = nextMessage(client, (m) => m.t === 'control_request');
    await page.click('#request-control');
    const request = await received;
    checkEnvelope(request, 'control_request');
    assert(request.message.scope === 'device', `scope ${request.message.scope}`);

    received = nextMessage(client, (m) => m.t === 'mic');
    await page.click('#mic');
    const mic = await received;
    checkEnvelope(mic, 'mic');
    assert(mic.message.on === true, 'the first switch turns the microphone on');

    received = nextMessage(client, (m) => m.t === 'clipboard_set');
    await page.fill('#clipboard-text', 'Grüße ✓');
    await page.click('#set-clipboard');
    const clipboardSet = await received;
    checkEnvelope(clipboardSet, 'clipboard_set');
    assert(clipboardSet.message.text === 'Grüße ✓', `clipboard text ${clipboardSet.message.text}`);
    received = nextMessage(client, (m) => m.t === 'clipboard_get');
    await page.click('#get-clipboard');
    checkEnvelope(await received, 'clipboard_get');

    // States and acknowledgements from the computer are shown.
    await publish(client, { t: 'control_state', granted: true, scope: 'device' });
    await publish(client, { t: 'mic_state', on: true });
    await page.waitForFunction(() =>
        document.querySelector('#control-state').textContent.startsWith('granted, device') &&
        document.querySelector('#mic-state').textContent === 'on', null, { timeout: 10_000 });
    assert(await page.textContent('#mic') === 'Microphone off', 'the button now switches off');

    // Keys on the screen area: text, named keys and edit shortcuts.
    await page.focus('#stage');
    for (const [press, type, field, value] of [
        ['x', 'text', 'value', 'x'],
        ['Enter', 'key', 'key', 'enter'],
        ['Control+ArrowLeft', 'key', 'key', 'word_left'],
        ['Control+c', 'edit', 'action', 'copy'],
    ]) {
        received = nextMessage(client, (m) => m.t === type);
        await page.keyboard.press(press);
        const { message } = await received;
        assert(message[field] === value, `${press} gives ${type} ${field}=${value}: ${JSON.stringify(message)}`);
        if (type === 'text') {
            await publish(client, { t: 'ack', ref: message.id, ok: false, error: 'not_granted' });
        }
    }
    await page.waitForFunction(() => document.querySelector('#log').textContent.includes('text: refused (not_granted)'),
        null, { timeout: 10_000 });

    // A file request, and the file the computer sends back, offered for download.
    received = nextMessage(client, (m) => m.t === 'file_request');
    await page.click('#ask-file');
    const fileRequest = await received;
    checkEnvelope(fileRequest, 'file_request');
    const writer = await client.localParticipant.streamBytes({
        name: 'report.txt', topic: 'qs.file', mimeType: 'text/plain', totalSize: 5,
        attributes: { ref: fileRequest.message.id },
    });
    await writer.write(new TextEncoder().encode('hello'));
    await writer.close();
    await page.waitForSelector('#files a[download="report.txt"]', { timeout: 15_000 });
    const downloading = page.waitForEvent('download', { timeout: 10_000 });
    await page.click('#files a');
    const download = await downloading;
    assert(download.suggestedFilename() === 'report.txt', `file name ${download.suggestedFilename()}`);
    const saved = await download.path();
    const bytes = readFileSync(saved, 'utf8');
    assert(bytes === 'hello', `downloaded ${bytes}`);

    // Over the shared screen: the bitrate, frame rate and size that arrive. The size is the
    // picture's; the rates only need to be there and above zero, whatever the machine's load.
    const statsLine = await page.waitForFunction(() => {
        const line = document.querySelector('#video-stats');
        const text = line.hidden ? '' : line.textContent;
        const fields = /^([0-9.]+) (kbit|Mbit)\/s · ([0-9.]+) fps · ([0-9]+)×([0-9]+)$/.exec(text);
        return fields && Number(fields[1]) > 0 && Number(fields[3]) > 0 ? text : null;
    }, null, { timeout: 60_000, polling: 250 });
    const shownLine = await statsLine.jsonValue();
    trace(`stats line: ${shownLine}`);
    assert(shownLine.endsWith(` · ${pattern.width}×${pattern.height}`), `the picture's size: ${shownLine}`);
    // The share stops: the line goes with the picture.
    share.stop();
    await client.localParticipant.unpublishTrack(share.publication.sid);
    await page.waitForFunction(() => document.querySelector('#video-stats').hidden &&
        !document.querySelector('#no-video').hidden, null, { timeout: 30_000 });

    // The supporter ends: the client hears "end".
    received = nextMessage(client, (m) => m.t === 'end');
    await page.click('#end');
    const end = await received;
    assert(end.message.reason === 'ended_by_agent', `end reason ${end.message.reason}`);
    await page.waitForSelector('#join-form:not([hidden])');
    assert(await statsHidden(), 'the stats line goes with the session');
    assert(pageErrors.length === 0, `no page errors: ${pageErrors.join('; ')}`);
}, { timeoutMs: 200_000 });
