// The supporter's console: joins a session's room by code, shows the shared screen and
// speaks the control messages.
import {
  RemoteParticipant, RemoteTrack, Room, RoomEvent, Track, type ByteStreamReader,
} from 'livekit-client';
import { clampScroll, keyMessage, normalizedPoint, pressMessage, type Point } from './input_mapping';
import { controlTopic, fileTopic, makeMessage, parseMessage, type Fields, type Message } from './messages';
import { formatVideoRates, videoRates, videoSample, type VideoSample } from './video_stats';

const $ = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;

const ui = {
  status: $('status'),
  joinForm: $<HTMLFormElement>('join-form'),
  code: $<HTMLInputElement>('code'),
  name: $<HTMLInputElement>('name'),
  join: $<HTMLButtonElement>('join'),
  joinError: $('join-error'),
  session: $('session'),
  requestControl: $<HTMLButtonElement>('request-control'),
  mic: $<HTMLButtonElement>('mic'),
  askFile: $<HTMLButtonElement>('ask-file'),
  sendFile: $<HTMLInputElement>('send-file'),
  end: $<HTMLButtonElement>('end'),
  showPointer: $<HTMLInputElement>('show-pointer'),
  personState: $('person-state'),
  controlState: $('control-state'),
  micState: $('mic-state'),
  screenState: $('screen-state'),
  stage: $('stage'),
  screen: $<HTMLVideoElement>('screen'),
  noVideo: $('no-video'),
  videoStats: $('video-stats'),
  files: $('files'),
  clipboard: $('clipboard'),
  clipboardForm: $<HTMLFormElement>('clipboard-form'),
  clipboardText: $<HTMLInputElement>('clipboard-text'),
  getClipboard: $<HTMLButtonElement>('get-clipboard'),
  log: $('log'),
  voice: $<HTMLAudioElement>('voice'),
};

let room: Room | null = null;
let micOn = false;
/** Types of the messages sent, by id, so that acknowledgements can name them. */
const sent = new Map<string, string>();
/** Ids of the file requests sent. */
const fileRequests = new Set<string>();

function logLine(text: string, failed = false) {
  const item = document.createElement('li');
  item.textContent = `${new Date().toLocaleTimeString()}  ${text}`;
  if (failed) item.className = 'failed';
  ui.log.prepend(item);
  while (ui.log.childElementCount > 200) ui.log.lastElementChild?.remove();
}

const isAgent = (identity: string) => identity.startsWith('agent-');

function person(): RemoteParticipant | undefined {
  if (!room) return undefined;
  return [...room.remoteParticipants.values()].find((p) => !isAgent(p.identity));
}

async function send(t: string, fields: Fields = {}): Promise<Message | null> {
  if (!room) return null;
  const message = makeMessage(t, fields);
  sent.set(message.id, t);
  if (sent.size > 1000) sent.delete(sent.keys().next().value as string);
  try {
    await room.localParticipant.publishData(new TextEncoder().encode(JSON.stringify(message)),
      { reliable: true, topic: controlTopic });
  } catch (error) {
    logLine(`could not send ${t}: ${String(error)}`, true);
    return null;
  }
  return message;
}

function setMicState(on: boolean, reason?: unknown) {
  micOn = on;
  ui.micState.textContent = (on ? 'on' : 'off') + (typeof reason === 'string' ? ` (${reason})` : '');
  ui.mic.textContent = on ? 'Microphone off' : 'Microphone on';
}

function onMessage(message: Message) {
  switch (message.t) {
    case 'ack': {
      const what = sent.get(String(message.ref)) ?? 'message';
      if (message.ok === true) logLine(`${what}: done`);
      else logLine(`${what}: refused (${String(message.error ?? 'no reason')})`, true);
      break;
    }
    case 'control_state': {
      const reason = typeof message.reason === 'string' ? ` (${message.reason})` : '';
      ui.controlState.textContent =
        (message.granted === true ? `granted, ${String(message.scope)}` : 'not granted') + reason;
      logLine(`control ${message.granted === true ? 'granted' : 'not granted'}${reason}`,
        message.granted !== true);
      break;
    }
    case 'mic_state':
      setMicState(message.on === true, message.reason);
      logLine(`microphone ${message.on === true ? 'on' : 'off'}`);
      break;
    case 'screen':
      ui.screenState.textContent = `${String(message.w)}×${String(message.h)}, ${String(message.mode)}`;
      break;
    case 'clipboard':
      ui.clipboard.textContent = typeof message.text === 'string' ? message.text : '';
      logLine('clipboard received');
      break;
    case 'end':
      logLine(`the person ended the session (${String(message.reason)})`);
      void leave('The person ended the session');
      break;
    default:
      logLine(`received ${message.t}`);
  }
}

async function onFile(reader: ByteStreamReader, from: { identity: string }) {
  if (isAgent(from.identity)) return;
  const info = reader.info;
  const ref = info.attributes?.ref;
  const chunks = await reader.readAll();
  const blob = new Blob(chunks as BlobPart[], { type: info.mimeType || 'application/octet-stream' });
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = info.name || 'file';
  link.textContent = `${info.name || 'file'} (${blob.size} bytes)`;
  const item = document.createElement('li');
  item.append(link);
  ui.files.querySelector('.empty')?.remove();
  ui.files.prepend(item);
  logLine(`file received: ${info.name}${ref && fileRequests.has(ref) ? ' (asked for)' : ''}`);
}

function showPresence() {
  const present = person();
  ui.personState.textContent = present ? 'here' : 'not here';
}

/** Reads the shown video's receiver stats once a second, for the line over the picture. */
class VideoStatsLine {
  private timer: ReturnType<typeof setInterval> | undefined;
  private track: RemoteTrack | undefined;
  private previous: VideoSample | null = null;
  private reading = false;

  watch(track: RemoteTrack) {
    this.stop();
    this.track = track;
    this.timer = setInterval(() => void this.update(track), 1000);
  }

  stop() {
    clearInterval(this.timer);
    this.timer = undefined;
    this.track = undefined;
    this.previous = null;
    ui.videoStats.hidden = true;
    ui.videoStats.textContent = '';
  }

  private async update(track: RemoteTrack) {
    // On a busy machine a read can outlast the interval; samples are taken one at a time.
    if (this.reading) return;
    this.reading = true;
    const report = await track.getRTCStatsReport().catch(() => undefined).finally(() => {
      this.reading = false;
    });
    // The track may have gone while the stats were on their way.
    if (track !== this.track) return;
    const sample = report ? videoSample(report.values()) : null;
    const text = sample ? formatVideoRates(videoRates(this.previous, sample)) : '';
    this.previous = sample;
    ui.videoStats.textContent = text;
    ui.videoStats.hidden = text === '';
  }
}
const videoStats = new VideoStatsLine();

function attachTrack(track: RemoteTrack) {
  if (track.kind === Track.Kind.Video) {
    track.attach(ui.screen);
    ui.noVideo.hidden = true;
    videoStats.watch(track);
  } else if (track.kind === Track.Kind.Audio) {
    track.attach(ui.voice);
  }
}

async function leave(status: string) {
  const current = room;
  room = null;
  if (current) await current.disconnect();
  ui.status.textContent = status;
  ui.session.hidden = true;
  ui.joinForm.hidden = false;
  ui.join.disabled = false;
  ui.screen.srcObject = null;
  ui.noVideo.hidden = false;
  videoStats.stop();
}

async function join(code: string, name: string) {
  ui.joinError.hidden = true;
  ui.join.disabled = true;
  ui.status.textContent = 'Joining…';
  try {
    const reply = await fetch('/api/agent/join', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ code, name }),
    });
    const body = await reply.json().catch(() => ({})) as { livekitUrl?: string; token?: string; error?: string };
    if (!reply.ok || !body.livekitUrl || !body.token) {
      const messages: Record<string, string> = {
        unknown_code: 'No open session has this code.',
        too_many_attempts: 'Too many wrong codes. Wait a minute and try again.',
      };
      throw new Error(messages[body.error ?? ''] ?? `The service answered ${reply.status}.`);
    }
    // The development server serves LiveKit's dual-PeerConnection signalling only.
    const joined = new Room({ singlePeerConnection: false, adaptiveStream: false, dynacast: false });
    joined
      .on(RoomEvent.DataReceived, (payload, participant, _kind, topic) => {
        if (topic !== controlTopic || !participant || isAgent(participant.identity)) return;
        const message = parseMessage(payload);
        if (message) onMessage(message);
      })
      .on(RoomEvent.TrackSubscribed, (track) => attachTrack(track))
      .on(RoomEvent.TrackUnsubscribed, (track) => {
        track.detach();
        if (track.kind === Track.Kind.Video) {
          ui.noVideo.hidden = false;
          videoStats.stop();
        }
      })
      .on(RoomEvent.ParticipantConnected, showPresence)
      .on(RoomEvent.ParticipantDisconnected, showPresence)
      .on(RoomEvent.Disconnected, () => {
        if (room === joined) void leave('Disconnected');
      });
    joined.registerByteStreamHandler(fileTopic, (reader, from) => {
      onFile(reader, from).catch((error) => logLine(`file failed: ${String(error)}`, true));
    });
    await joined.connect(body.livekitUrl, body.token, { autoSubscribe: true });
    room = joined;
    await joined.startAudio().catch(() => undefined);
    ui.status.textContent = `Connected as ${joined.localParticipant.name || name}`;
    ui.joinForm.hidden = true;
    ui.session.hidden = false;
    setMicState(false);
    showPresence();
    ui.stage.focus();
  } catch (error) {
    ui.joinError.textContent = error instanceof Error ? error.message : String(error);
    ui.joinError.hidden = false;
    ui.status.textContent = 'Not connected';
    ui.join.disabled = false;
  }
}

async function sendFile(file: File) {
  if (!room) return;
  const writer = await room.localParticipant.streamBytes({
    name: file.name, topic: fileTopic, totalSize: file.size,
    mimeType: file.type || 'application/octet-stream',
  });
  const reader = file.stream().getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    await writer.write(value);
  }
  await writer.close();
  logLine(`file sent: ${file.name} (${file.size} bytes)`);
}

// Mouse and keyboard on the shared screen.
function pointOf(event: MouseEvent): Point | null {
  return normalizedPoint(event.clientX, event.clientY, ui.stage.getBoundingClientRect(),
    ui.screen.videoWidth, ui.screen.videoHeight);
}

let press: { button: number; start: Point; at: number } | null = null;
let lastPointerAt = 0;
let wheel = { dx: 0, dy: 0, point: null as Point | null, pending: false };

ui.stage.addEventListener('contextmenu', (event) => event.preventDefault());
ui.stage.addEventListener('mousedown', (event) => {
  ui.stage.focus();
  const point = pointOf(event);
  if (point && (event.button === 0 || event.button === 2)) {
    press = { button: event.button, start: point, at: performance.now() };
    event.preventDefault();
  }
});
window.addEventListener('mouseup', (event) => {
  if (!press || event.button !== press.button) return;
  const end = pointOf(event) ?? press.start;
  const message = pressMessage(press.button, press.start, end, performance.now() - press.at);
  press = null;
  if (message) void send(...message);
});
ui.stage.addEventListener('mousemove', (event) => {
  if (press || !ui.showPointer.checked) return;
  const now = performance.now();
  if (now - lastPointerAt < 100) return;
  const point = pointOf(event);
  if (!point) return;
  lastPointerAt = now;
  void send('pointer', { x: point.x, y: point.y });
});
ui.stage.addEventListener('wheel', (event) => {
  event.preventDefault();
  const point = pointOf(event);
  if (!point) return;
  const lineHeight = event.deltaMode === WheelEvent.DOM_DELTA_LINE ? 40 : 1;
  wheel.dx += event.deltaX * lineHeight;
  wheel.dy += event.deltaY * lineHeight;
  wheel.point = point;
  if (wheel.pending) return;
  wheel.pending = true;
  // Many wheel events a frame become one message.
  requestAnimationFrame(() => {
    const { dx, dy, point: at } = wheel;
    wheel = { dx: 0, dy: 0, point: null, pending: false };
    if (at && (dx || dy)) void send('scroll', { x: at.x, y: at.y, dx: clampScroll(dx), dy: clampScroll(dy) });
  });
}, { passive: false });
ui.stage.addEventListener('keydown', (event) => {
  const message = keyMessage(event);
  if (!message) return;
  event.preventDefault();
  void send(...message);
});
ui.stage.addEventListener('paste', (event) => {
  const text = event.clipboardData?.getData('text/plain');
  event.preventDefault();
  if (text) void send('text', { value: text.slice(0, 8000) });
});

// Buttons.
ui.joinForm.addEventListener('submit', (event) => {
  event.preventDefault();
  void join(ui.code.value.trim(), ui.name.value.trim());
});
ui.requestControl.addEventListener('click', () => void send('control_request', { scope: 'device' }));
ui.mic.addEventListener('click', () => void send('mic', { on: !micOn }));
ui.askFile.addEventListener('click', async () => {
  const message = await send('file_request');
  if (message) fileRequests.add(message.id);
});
ui.clipboardForm.addEventListener('submit', (event) => {
  event.preventDefault();
  void send('clipboard_set', { text: ui.clipboardText.value });
});
ui.getClipboard.addEventListener('click', () => void send('clipboard_get'));
ui.sendFile.addEventListener('change', () => {
  const file = ui.sendFile.files?.[0];
  ui.sendFile.value = '';
  if (file) sendFile(file).catch((error) => logLine(`file not sent: ${String(error)}`, true));
});
/** Resolves when the person has left the room, or after `ms` milliseconds. */
function personLeft(ms: number): Promise<void> {
  return new Promise((resolve) => {
    const current = room;
    if (!current || !person()) return resolve();
    const done = () => {
      clearTimeout(timer);
      current.off(RoomEvent.ParticipantDisconnected, onLeft);
      resolve();
    };
    const onLeft = (participant: RemoteParticipant) => {
      if (!isAgent(participant.identity)) done();
    };
    const timer = setTimeout(done, ms);
    current.on(RoomEvent.ParticipantDisconnected, onLeft);
  });
}

ui.end.addEventListener('click', async () => {
  ui.end.disabled = true;
  const sentEnd = await send('end', { reason: 'ended_by_agent' });
  // Leaving at once could drop the message still on its way; the app leaves when it has it.
  if (sentEnd) await personLeft(3000);
  ui.end.disabled = false;
  await leave('You ended the session');
});

const typed = new URLSearchParams(location.search).get('code');
if (typed) ui.code.value = typed;
ui.name.value = localStorage.getItem('quorva-console-name') ?? '';
ui.name.addEventListener('change', () => localStorage.setItem('quorva-console-name', ui.name.value.trim()));
