// Turns the supporter's mouse and keyboard on the video into control messages' fields.

export interface Point { x: number; y: number; }
export interface Rect { left: number; top: number; width: number; height: number; }

const clamp01 = (value: number) => Math.min(1, Math.max(0, value));

/**
 * The normalized point of a client position on a video drawn with object-fit: contain inside
 * `box`; null when the video has no size yet or the position lies on the letterbox bars.
 */
export function normalizedPoint(clientX: number, clientY: number, box: Rect,
  videoWidth: number, videoHeight: number): Point | null {
  if (!videoWidth || !videoHeight || !box.width || !box.height) return null;
  const scale = Math.min(box.width / videoWidth, box.height / videoHeight);
  const width = videoWidth * scale;
  const height = videoHeight * scale;
  const left = box.left + (box.width - width) / 2;
  const top = box.top + (box.height - height) / 2;
  const x = (clientX - left) / width;
  const y = (clientY - top) / height;
  if (x < -0.001 || x > 1.001 || y < -0.001 || y > 1.001) return null;
  return { x: clamp01(x), y: clamp01(y) };
}

/** Movement below this share of the screen is a tap, not a swipe. */
const swipeThreshold = 0.01;
/** How long the computer holds a long press, in milliseconds. */
export const longPressMs = 600;

/** The message for one finished press of `button` (0 left, 2 right) from `start` to `end`. */
export function pressMessage(button: number, start: Point, end: Point, durationMs: number):
  [string, Record<string, unknown>] | null {
  if (button === 2) return ['long_press', { x: start.x, y: start.y, ms: longPressMs }];
  if (button !== 0) return null;
  if (Math.hypot(end.x - start.x, end.y - start.y) < swipeThreshold) {
    return ['tap', { x: start.x, y: start.y }];
  }
  return ['swipe', { x1: start.x, y1: start.y, x2: end.x, y2: end.y,
    ms: Math.max(0, Math.round(durationMs)) }];
}

export function clampScroll(delta: number): number {
  return Math.max(-10000, Math.min(10000, Math.round(delta)));
}

const namedKeys: Record<string, string> = {
  Backspace: 'backspace', Delete: 'delete', Enter: 'enter', Tab: 'tab', Escape: 'escape',
  ArrowLeft: 'left', ArrowRight: 'right', ArrowUp: 'up', ArrowDown: 'down', Home: 'home', End: 'end',
};
const wordKeys: Record<string, string> = {
  ArrowLeft: 'word_left', ArrowRight: 'word_right', Backspace: 'word_backspace',
};
const editKeys: Record<string, string> = { a: 'select_all', c: 'copy', x: 'cut' };

export interface KeyLike { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; }

/** The message for one key press, or null when the key is not sent (modifiers alone, paste). */
export function keyMessage(event: KeyLike): [string, Record<string, unknown>] | null {
  const command = event.ctrlKey || event.metaKey;
  if (command && editKeys[event.key.toLowerCase()]) {
    return ['edit', { action: editKeys[event.key.toLowerCase()] }];
  }
  if ((command || event.altKey) && wordKeys[event.key]) return ['key', { key: wordKeys[event.key] }];
  if (namedKeys[event.key]) return ['key', { key: namedKeys[event.key] }];
  // Ctrl+Alt is AltGr on some systems: the character it makes is typed.
  if ([...event.key].length === 1 && (!command || event.altKey)) return ['text', { value: event.key }];
  return null;
}
