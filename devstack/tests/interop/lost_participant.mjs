// A participant whose process dies in the middle of a large byte stream: the others
// learn that it left, and the server stays responsive (new participants join, data
// flows) and shuts down cleanly.
import { RoomEvent } from '@livekit/rtc-node';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeToken, runTest, startServer, waitForEvent, withTimeout } from './harness.mjs';
import { deferDispose, joinNode, waitForParticipant } from './rtc_node.mjs';

const here = dirname(fileURLToPath(import.meta.url));

await runTest('lost_participant', async (context) => {
    deferDispose(context);
    const server = await startServer();
    context.defer(() => server.stop());
    const sender = await joinNode(context, server, 'sender', 'room-l');

    const child = spawn(process.execPath, [join(here, 'child_receiver.mjs'), server.url,
        await makeToken(server, 'doomed', 'room-l')], { stdio: ['ignore', 'pipe', 'inherit'] });
    context.defer(() => child.kill('SIGKILL'));
    let output = '';
    const said = (word, ms = 30_000) => withTimeout(new Promise((resolve) => {
        const check = () => output.includes(word) && resolve();
        child.stdout.on('data', (chunk) => { output += chunk; check(); });
        check();
    }), ms, `child saying ${word}`);
    // The child may have to start its join again (connectRoom).
    await said('joined', 75_000);
    await waitForParticipant(sender, 'doomed');

    const writer = await sender.localParticipant.streamBytes({
        topic: 'qs.file', destinationIdentities: ['doomed'], totalSize: 30 * 1024 * 1024,
    });
    const block = new Uint8Array(256 * 1024).fill(7);
    const writing = (async () => {
        for (let sent = 0; sent < 30 * 1024 * 1024; sent += block.length) await writer.write(block);
        await writer.close();
    })().catch(() => {});
    await said('receiving');

    const gone = waitForEvent(sender, RoomEvent.ParticipantDisconnected,
        (p) => p.identity === 'doomed', 45_000);  // the server waits 20 s for a resume
    child.kill('SIGKILL');
    await once(child, 'exit');
    await gone;

    // The server is still serving: a newcomer joins and gets data from the sender.
    const newcomer = await joinNode(context, server, 'newcomer', 'room-l');
    const arrived = waitForEvent(newcomer, RoomEvent.DataReceived,
        (payload) => new TextDecoder().decode(payload) === 'still here', 30_000);
    await sender.localParticipant.publishData(new TextEncoder().encode('still here'),
        { reliable: true, topic: 'qs.control', destination_identities: ['newcomer'] });
    await arrived;
    await Promise.race([writing, new Promise((resolve) => setTimeout(resolve, 100))]);
});
