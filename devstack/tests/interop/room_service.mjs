// The RoomService API through the official livekit-server-sdk (Twirp, JSON) and raw
// protobuf requests: listing rooms and participants, subscribing a participant, muting a
// published track, updating and removing a participant, deleting a room, each seen by
// @livekit/rtc-node participants; and the refusals (bad token, missing grant, unknown
// room, remote unmute).
import { ListRoomsRequest, ListRoomsResponse } from '@livekit/protocol';
import { RoomServiceClient } from 'livekit-server-sdk';
import { apiKey, assert, makeToken, runTest, startServer, waitForEvent, withTimeout } from './harness.mjs';
import { publishQuietMicrophone } from './media_sources.mjs';
import { deferDispose, joinNode, RoomEvent, waitForParticipant } from './rtc_node.mjs';

// DisconnectReason values of LiveKit's protocol.
const PARTICIPANT_REMOVED = 4;
const ROOM_DELETED = 5;

/** The error a call fails with (or a failure when it does not fail). */
async function failure(promise, what) {
    try {
        await withTimeout(promise, 15_000, what);
    } catch (error) {
        return error;
    }
    throw new Error(`${what} did not fail`);
}

async function post(server, method, body, { token, type = 'application/json' } = {}) {
    const headers = { 'content-type': type };
    if (token) headers.authorization = `Bearer ${token}`;
    const response = await withTimeout(fetch(`${server.httpUrl}/twirp/livekit.RoomService/${method}`,
        { method: 'POST', headers, body }), 10_000, method);
    return { status: response.status, type: response.headers.get('content-type'),
        body: Buffer.from(await response.arrayBuffer()) };
}

await runTest('room_service', async (context) => {
    deferDispose(context);
    const server = await startServer();
    context.defer(() => server.stop());
    const api = new RoomServiceClient(server.httpUrl, apiKey, server.apiSecret);

    const alice = await joinNode(context, server, 'alice', 'room-x');
    const bob = await joinNode(context, server, 'bob', 'room-x');
    const carol = await joinNode(context, server, 'carol', 'room-y');
    await waitForParticipant(bob, 'alice');
    const bobSeesTrack = waitForEvent(bob, RoomEvent.TrackSubscribed);
    const aliceHearsOfBob = waitForEvent(alice, RoomEvent.LocalTrackSubscribed);
    const { publication } = await publishQuietMicrophone(alice);
    await bobSeesTrack;
    await aliceHearsOfBob;

    const rooms = await api.listRooms();
    assert(rooms.map((r) => r.name).sort().join() === 'room-x,room-y', `rooms ${rooms.map((r) => r.name)}`);
    const roomX = rooms.find((r) => r.name === 'room-x');
    assert(roomX.numParticipants === 2 && roomX.sid.startsWith('RM_'), `room-x: ${roomX.toJsonString()}`);
    assert((await api.listRooms(['room-y'])).length === 1, 'a room asked for by name');
    assert((await api.listRooms(['nowhere'])).length === 0, 'no such room');

    const participants = await api.listParticipants('room-x');
    assert(participants.map((p) => p.identity).sort().join() === 'alice,bob', 'participants of room-x');
    const aliceInfo = participants.find((p) => p.identity === 'alice');
    assert(aliceInfo.tracks.length === 1 && aliceInfo.tracks[0].sid === publication.sid,
        `alice's tracks: ${aliceInfo.toJsonString()}`);

    // A participant that subscribes to nothing itself is subscribed by the server.
    const dave = await joinNode(context, server, 'dave', 'room-x', {}, { autoSubscribe: false });
    await waitForParticipant(dave, 'alice');
    const daveGetsTrack = waitForEvent(dave, RoomEvent.TrackSubscribed);
    await api.updateSubscriptions('room-x', 'dave', [publication.sid], true);
    const [daveTrack] = await daveGetsTrack;
    assert(daveTrack.sid === publication.sid, `dave receives ${daveTrack.sid}`);
    await dave.disconnect();

    // Server-side mute: the others see it, and so does the publisher itself.
    const bobSeesMute = waitForEvent(bob, RoomEvent.TrackMuted);
    const aliceSeesMute = waitForEvent(alice, RoomEvent.TrackMuted);
    const muted = await api.mutePublishedTrack('room-x', 'alice', publication.sid, true);
    assert(muted.sid === publication.sid && muted.muted, `mute answer ${muted.toJsonString()}`);
    await bobSeesMute;
    await aliceSeesMute;
    const unmute = await failure(api.mutePublishedTrack('room-x', 'alice', publication.sid, false),
        'remote unmute');
    assert(unmute.status === 412 && unmute.code === 'failed_precondition', `unmute: ${unmute}`);

    // Metadata and name reach the others and the participant itself.
    const aliceSeesMetadata = waitForEvent(alice, RoomEvent.ParticipantMetadataChanged,
        (_, p) => p.identity === 'bob');
    const bobSeesOwnMetadata = waitForEvent(bob, RoomEvent.ParticipantMetadataChanged,
        (_, p) => p.identity === 'bob');
    const updated = await api.updateParticipant('room-x', 'bob', { metadata: 'on call', name: 'Bobby' });
    assert(updated.metadata === 'on call' && updated.name === 'Bobby', `update ${updated.toJsonString()}`);
    await aliceSeesMetadata;
    await bobSeesOwnMetadata;

    const refusals = [
        ['bad signature', () => new RoomServiceClient(server.httpUrl, apiKey, 'wrong').listRooms(), 401,
            'unauthenticated'],
        ['no such room', () => api.listParticipants('nowhere'), 404, 'not_found'],
        ['no such participant', () => api.removeParticipant('room-x', 'nobody'), 404, 'not_found'],
        ['no one to subscribe', () => api.updateSubscriptions('room-x', 'nobody', [publication.sid], true),
            404, 'not_found'],
        ['no such track', () => api.mutePublishedTrack('room-x', 'alice', 'TR_none', true), 404,
            'not_found'],
    ];
    for (const [name, call, status, code] of refusals) {
        const error = await failure(call(), name);
        assert(error.status === status && error.code === code, `${name}: ${error.status} ${error.code}`);
    }
    // Grants: roomList lists only; roomAdmin is for its own room; nothing without a token.
    const listOnly = await makeToken(server, '', '', { grant: { roomJoin: false, roomList: true } });
    const adminOfY = await makeToken(server, '', 'room-y', { grant: { roomJoin: false, roomAdmin: true } });
    const grants = [
        [listOnly, 'ListRooms', '{}', 200],
        [listOnly, 'ListParticipants', '{"room":"room-x"}', 403],
        [adminOfY, 'ListParticipants', '{"room":"room-x"}', 403],
        [adminOfY, 'ListParticipants', '{"room":"room-y"}', 200],
        [adminOfY, 'DeleteRoom', '{"room":"room-y"}', 403],
        [undefined, 'ListRooms', '{}', 403],
        [listOnly, 'NoSuchMethod', '{}', 404],
        [listOnly, 'ListRooms', 'not json', 400],
    ];
    for (const [token, method, body, status] of grants) {
        const answer = await post(server, method, body, { token });
        assert(answer.status === status, `${method} ${body}: ${answer.status} ${answer.body}`);
        if (status !== 200) {
            assert(answer.type === 'application/json' && JSON.parse(answer.body).msg, `${method} error body`);
        }
    }
    // The protobuf encoding, as Twirp's other clients send it.
    const binary = await post(server, 'ListRooms', new ListRoomsRequest({ names: ['room-x'] }).toBinary(),
        { token: listOnly, type: 'application/protobuf' });
    assert(binary.status === 200 && binary.type === 'application/protobuf', `protobuf: ${binary.status}`);
    const decoded = ListRoomsResponse.fromBinary(binary.body);
    assert(decoded.rooms.length === 1 && decoded.rooms[0].name === 'room-x', 'protobuf answer');

    // Removing a participant sends it away with the reason; the others see it leave.
    const bobLeaves = waitForEvent(bob, RoomEvent.Disconnected);
    const aliceSeesBobGo = waitForEvent(alice, RoomEvent.ParticipantDisconnected, (p) => p.identity === 'bob');
    await api.removeParticipant('room-x', 'bob');
    const [bobReason] = await bobLeaves;
    assert(bobReason === PARTICIPANT_REMOVED, `bob was sent away with ${bobReason}`);
    await aliceSeesBobGo;

    // Deleting a room sends everyone in it away and closes it; other rooms stay.
    const aliceLeaves = waitForEvent(alice, RoomEvent.Disconnected);
    await api.deleteRoom('room-x');
    const [aliceReason] = await aliceLeaves;
    assert(aliceReason === ROOM_DELETED, `alice was sent away with ${aliceReason}`);
    const left = await api.listRooms();
    assert(left.length === 1 && left[0].name === 'room-y', `rooms left: ${left.map((r) => r.name)}`);
    const again = await failure(api.deleteRoom('room-x'), 'deleting a deleted room');
    assert(again.status === 404, `deleting again: ${again.status}`);
    assert(carol.remoteParticipants.size === 0, 'carol was never disturbed');
});
