// A 16 MiB byte stream (sendFile) between two @livekit/rtc-node participants arrives
// intact through the server: same SHA-256, name, topic and attributes. Both SDK peers
// hex-dump every SCTP packet into their logs, which sets the pace here; the full 50 MiB a
// file may have is measured in bench/relay.
import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { assert, runTest, startServer, withTimeout } from './harness.mjs';
import { deferDispose, joinNode, waitForParticipant } from './rtc_node.mjs';

const size = 16 * 1024 * 1024;

await runTest('byte_stream', async (context) => {
    deferDispose(context);
    const folder = mkdtempSync(join(tmpdir(), 'quorva-stream-'));
    context.defer(() => rmSync(folder, { recursive: true, force: true }));
    const content = randomBytes(size);
    const file = join(folder, 'payload.bin');
    writeFileSync(file, content);
    const expectedHash = createHash('sha256').update(content).digest('hex');

    const server = await startServer();
    context.defer(() => server.stop());
    const sender = await joinNode(context, server, 'sender', 'room-s');
    const receiver = await joinNode(context, server, 'receiver', 'room-s');

    const received = new Promise((resolve, reject) => {
        receiver.registerByteStreamHandler('qs.file', async (reader, from) => {
            try {
                const hash = createHash('sha256');
                let length = 0;
                for await (const chunk of reader) {
                    hash.update(chunk);
                    length += chunk.length;
                }
                resolve({ info: reader.info, from: from.identity, length, hash: hash.digest('hex') });
            } catch (error) {
                reject(error);
            }
        });
    });
    await waitForParticipant(sender, 'receiver');

    const started = Date.now();
    await sender.localParticipant.sendFile(file, {
        topic: 'qs.file', name: 'payload.bin', attributes: { ref: 'req-42' },
        destinationIdentities: ['receiver'], compress: false,
    });
    const result = await withTimeout(received, 270_000, 'the whole stream');
    const seconds = (Date.now() - started) / 1000;

    assert(result.length === size, `received ${result.length} bytes`);
    assert(result.hash === expectedHash, 'SHA-256 differs');
    assert(result.from === 'sender', `stream attributed to ${result.from}`);
    assert(result.info.name === 'payload.bin', `name ${result.info.name}`);
    assert(result.info.topic === 'qs.file', `topic ${result.info.topic}`);
    assert(result.info.attributes?.ref === 'req-42', `attributes ${JSON.stringify(result.info.attributes)}`);
    console.log(`byte_stream: ${size} bytes in ${seconds.toFixed(2)} s`);
}, { timeoutMs: 300_000 });
