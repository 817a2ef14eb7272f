// Tokens are checked before the WebSocket upgrade: a bad signature, an expired token
// and a token for another room get 401 with a short text; the single-PeerConnection
// paths answer 404 with a CORS header so that SDKs fall back; /rtc/validate says why.
import { Room } from '@livekit/rtc-node';
import { createHmac } from 'node:crypto';
import http from 'node:http';
import { apiKey, assert, makeToken, runTest, startServer, withTimeout } from './harness.mjs';
import { deferDispose, joinNode } from './rtc_node.mjs';

function base64url(value) {
    return Buffer.from(typeof value === 'string' ? value : JSON.stringify(value)).toString('base64url');
}

/** A hand-made HS256 token, for claims the server SDK won't produce (expired ones). */
function handMadeToken(secret, claims) {
    const input = `${base64url({ alg: 'HS256', typ: 'JWT' })}.${base64url(claims)}`;
    return `${input}.${createHmac('sha256', secret).update(input).digest('base64url')}`;
}

/** One HTTP request; with `upgrade`, a WebSocket handshake. Resolves {status, headers, body}. */
function request(server, path, { token, upgrade = false } = {}) {
    const headers = {};
    if (token) headers.authorization = `Bearer ${token}`;
    if (upgrade) {
        Object.assign(headers, {
            connection: 'Upgrade', upgrade: 'websocket', 'sec-websocket-version': '13',
            'sec-websocket-key': Buffer.from('0123456789abcdef').toString('base64'),
        });
    }
    return withTimeout(new Promise((resolve, reject) => {
        const req = http.request(`${server.httpUrl}${path}`, { headers });
        req.on('response', (res) => {
            let body = '';
            res.on('data', (chunk) => { body += chunk; });
            res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
        });
        req.on('upgrade', (res, socket) => {
            socket.destroy();
            resolve({ status: res.statusCode, headers: res.headers, body: '' });
        });
        req.on('error', reject);
        req.end();
    }), 30_000, `request ${path}`);
}

await runTest('refusals', async (context) => {
    deferDispose(context);
    const server = await startServer();
    context.defer(() => server.stop());
    const now = Math.floor(Date.now() / 1000);
    const claims = (extra) => ({
        iss: apiKey, sub: 'eve', nbf: now - 10, exp: now + 600,
        video: { roomJoin: true, room: 'room-r' }, ...extra,
    });

    const good = await makeToken(server, 'eve', 'room-r');
    const refused = [
        ['bad signature', handMadeToken('not-the-secret', claims()), ''],
        ['expired', handMadeToken(server.apiSecret, claims({ exp: now - 3600 })), ''],
        ['another room', good, '&room=room-other'],
        ['no roomJoin', handMadeToken(server.apiSecret, claims({ video: { room: 'room-r' } })), ''],
        ['no token', undefined, ''],
    ];
    for (const [name, token, query] of refused) {
        const upgrade = await request(server, `/rtc?protocol=16${query}`, { token, upgrade: true });
        assert(upgrade.status === 401, `${name}: upgrade answered ${upgrade.status}`);
        assert(upgrade.body.length > 0 && upgrade.body.length < 100, `${name}: body "${upgrade.body}"`);
        const validate = await request(server, `/rtc/validate?protocol=16${query}`, { token });
        assert(validate.status === 401, `${name}: validate answered ${validate.status}`);
        assert(validate.body === upgrade.body, `${name}: validate says "${validate.body}"`);
    }
    const validated = await request(server, '/rtc/validate', { token: good });
    assert(validated.status === 200 && validated.body === 'success', 'a good token validates');
    assert(validated.headers['access-control-allow-origin'] === '*', 'validate has CORS');
    const accepted = await request(server, '/rtc?room=room-r', { token: good, upgrade: true });
    assert(accepted.status === 101, `a good token upgrades (${accepted.status})`);

    for (const path of ['/rtc/v1', '/rtc/v1/validate']) {
        const answer = await request(server, path, { token: good, upgrade: path === '/rtc/v1' });
        assert(answer.status === 404, `${path} answered ${answer.status}`);
        assert(answer.headers['access-control-allow-origin'] === '*', `${path} has CORS`);
        assert(!answer.body.includes('requested room does not exist'), `${path} body`);
    }

    // The official SDK is refused too, and nobody joins.
    const watcher = await joinNode(context, server, 'watcher', 'room-r');
    const room = new Room();
    const expired = handMadeToken(server.apiSecret, claims({ exp: now - 3600 }));
    let error;
    try {
        await withTimeout(room.connect(server.url, expired, { autoSubscribe: true, dynacast: false }),
            30_000, 'connect with an expired token');
    } catch (e) {
        error = e;
    }
    assert(error !== undefined, 'the SDK refused to connect with an expired token');
    assert(String(error).includes('401'), `the SDK reports the refusal: ${error}`);
    assert(watcher.remoteParticipants.size === 0, 'nobody joined');
});
