// A participant in a process of its own, so that a test can kill or stop it abruptly.
// Usage: node child_receiver.mjs <url> <token>; prints "joined" once in the room,
// "receiving" when a byte stream starts arriving and "received <bytes> <sha256>" when
// it has all of it.
import { createHash } from 'node:crypto';
import { connectRoom } from './rtc_node.mjs';

const [url, token] = process.argv.slice(2);
const room = await connectRoom(url, token, 'joining');
room.registerByteStreamHandler('qs.file', async (reader) => {
    let announced = false;
    const hash = createHash('sha256');
    let length = 0;
    for await (const chunk of reader) {
        if (!announced && chunk.length > 0) {
            announced = true;
            console.log('receiving');
        }
        hash.update(chunk);
        length += chunk.length;
    }
    console.log(`received ${length} ${hash.digest('hex')}`);
});
console.log('joined');
