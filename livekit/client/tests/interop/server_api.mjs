// One call of LiveKit's server side through the official livekit-server-sdk, as a
// deployment's backend makes it. Prints its result as one JSON line ("@@ {...}"), or
// {"error": ...}, and exits.
//   node server_api.mjs <http url> <api key> <api secret> <call> <arguments as JSON>
// Calls:
//   token              {identity, room, grant}: a join token with `grant` added, its
//                      canPublishSources named as in the token ("microphone")
//   removeParticipant  {room, identity}
//   muteMicrophone     {room, identity}: MutePublishedTrack on the participant's microphone
//   deleteRoom         {room}
import { AccessToken, RoomServiceClient, TrackSource } from 'livekit-server-sdk';

const [url, apiKey, apiSecret, call, json] = process.argv.slice(2);
const args = JSON.parse(json ?? '{}');
const rooms = new RoomServiceClient(url, apiKey, apiSecret);

async function run() {
    switch (call) {
        case 'token': {
            const token = new AccessToken(apiKey, apiSecret, { identity: args.identity, ttl: '1h' });
            const grant = { roomJoin: true, room: args.room, ...args.grant };
            // The SDK takes sources as its enum ("microphone" is TrackSource.MICROPHONE).
            if (grant.canPublishSources) {
                grant.canPublishSources = grant.canPublishSources.map((name) => TrackSource[name.toUpperCase()]);
            }
            token.addGrant(grant);
            return { token: await token.toJwt() };
        }
        case 'removeParticipant':
            await rooms.removeParticipant(args.room, args.identity);
            return {};
        case 'muteMicrophone': {
            const participants = await rooms.listParticipants(args.room);
            const participant = participants.find((p) => p.identity === args.identity);
            const microphone = participant?.tracks.find((t) => t.source === TrackSource.MICROPHONE);
            if (!microphone) throw new Error(`${args.identity} publishes no microphone`);
            const track = await rooms.mutePublishedTrack(args.room, args.identity, microphone.sid, true);
            return { sid: track.sid, muted: track.muted };
        }
        case 'deleteRoom':
            await rooms.deleteRoom(args.room);
            return {};
        default:
            throw new Error(`unknown call ${call}`);
    }
}

try {
    process.stdout.write(`@@ ${JSON.stringify(await run())}\n`);
} catch (error) {
    process.stdout.write(`@@ ${JSON.stringify({ error: String(error) })}\n`);
    process.exitCode = 1;
}
