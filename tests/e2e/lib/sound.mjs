// A private PulseAudio server whose default source is the monitor of a silent null sink:
// the person's "microphone" in the test. Programs reach it through PULSE_SERVER.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { startProcess } from './processes.mjs';
import { waitUntil } from './waiting.mjs';

/** Starts the server in `folder` (mode 0700); resolves with its PULSE_SERVER value. */
export async function startSoundServer(context, folder) {
    const socket = join(folder, 'pulse.sock');
    const server = startProcess('pulseaudio', 'pulseaudio', [
        '-n', '--daemonize=no', '--exit-idle-time=-1', '--disable-shm=yes', '--use-pid-file=no',
        '--load=module-null-sink sink_name=e2e_silence',
        `--load=module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    ], { env: { ...process.env, HOME: folder, XDG_RUNTIME_DIR: folder, XDG_CONFIG_HOME: folder } });
    // It is stopped by a signal, its usual way to end.
    context.defer(() => server.child.kill('SIGTERM'));
    await waitUntil(() => {
        if (!server.running()) throw new Error(`pulseaudio ended:\n${server.output()}`);
        return existsSync(socket);
    }, 'the sound server', 20_000);
    return `unix:${socket}`;
}
