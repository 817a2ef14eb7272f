// A participant in a process of its own, so that a test can kill it abruptly.
// Usage: node child_receiver.mjs <url> <token>; prints "joined" once in the room and
// "receiving" when a byte stream starts arriving.
import { connectRoom } from './rtc_node.mjs';

const [url, token] = process.argv.slice(2);
const room = await connectRoom(url, token, 'joining');
room.registerByteStreamHandler('qs.file', async (reader) => {
    let announced = false;
    for await (const chunk of reader) {
        if (!announced && chunk.length > 0) {
            announced = true;
            console.log('receiving');
        }
    }
});
console.log('joined');
