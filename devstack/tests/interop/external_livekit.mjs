// The support service beside an external LiveKit server: one quorva-devstack stands for
// the LiveKit server, a second one runs only the support service with --livekit-url,
// --livekit-api-key and --livekit-api-secret-file. Sessions get that server's URL and
// tokens it accepts; ending a session deletes the room there through its RoomService
// API; the second process serves no signalling of its own.
import { RoomServiceClient } from 'livekit-server-sdk';
import { apiKey, assert, runTest, startServer, waitForEvent, withTimeout } from './harness.mjs';
import { connectRoom, deferDispose, RoomEvent, waitForParticipant } from './rtc_node.mjs';

const ROOM_DELETED = 5;

async function call(base, path, body, token) {
    const headers = { 'content-type': 'application/json' };
    if (token) headers.authorization = `Bearer ${token}`;
    const response = await withTimeout(fetch(`${base}${path}`,
        { method: 'POST', headers, body: JSON.stringify(body) }), 10_000, path);
    return { status: response.status, json: await response.json().catch(() => undefined) };
}

async function join(context, url, token, who) {
    const room = await connectRoom(url, token, who);
    context.defer(() => room.disconnect());
    return room;
}

await runTest('external_livekit', async (context) => {
    deferDispose(context);
    const livekit = await startServer();
    context.defer(() => livekit.stop());
    const service = await startServer({
        port: 7881,
        extraArgs: ['--livekit-url', livekit.url, '--livekit-api-key', apiKey,
            '--livekit-api-secret-file', livekit.secretFile],
    });
    context.defer(() => service.stop());
    assert(service.apiSecret === undefined, 'the service made no secret of its own');

    const created = await call(service.httpUrl, '/api/sessions',
        { platform: 'linux', appVersion: 'desktop-0.1.2' });
    assert(created.status === 201, `session created: ${created.status}`);
    assert(created.json.livekitUrl === livekit.url, `clients are sent to ${created.json.livekitUrl}`);
    const client = await join(context, created.json.livekitUrl, created.json.token, 'client');

    const joined = await call(service.httpUrl, '/api/agent/join', { code: created.json.code, name: 'Sam' });
    assert(joined.status === 200, `supporter joined: ${joined.status}`);
    const supporter = await join(context, joined.json.livekitUrl, joined.json.token, 'supporter');
    await waitForParticipant(client, joined.json.identity);
    await waitForParticipant(supporter, client.localParticipant.identity);

    // No signalling and no RoomService on the service's own port.
    for (const path of ['/rtc/validate', '/twirp/livekit.RoomService/ListRooms']) {
        const answer = await withTimeout(fetch(`${service.httpUrl}${path}`, { method: 'POST' }), 10_000, path);
        assert(answer.status === 404, `${path} on the service: ${answer.status}`);
    }

    const clientLeaves = waitForEvent(client, RoomEvent.Disconnected);
    const supporterLeaves = waitForEvent(supporter, RoomEvent.Disconnected);
    const ended = await call(service.httpUrl, `/api/sessions/${created.json.sessionId}/end`, {},
        created.json.token);
    assert(ended.status === 200, `session ended: ${ended.status}`);
    const [clientReason] = await clientLeaves;
    const [supporterReason] = await supporterLeaves;
    assert(clientReason === ROOM_DELETED && supporterReason === ROOM_DELETED,
        `sent away with ${clientReason} and ${supporterReason}`);
    const rooms = await new RoomServiceClient(livekit.httpUrl, apiKey, livekit.apiSecret).listRooms();
    assert(rooms.length === 0, `rooms left on the LiveKit server: ${rooms.map((r) => r.name)}`);
});
