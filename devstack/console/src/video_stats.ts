// What the supporter currently receives of the shared screen: bitrate, frame rate and
// resolution, from two samples of the video receiver's statistics about a second apart.

/** The counters of one inbound video stream at one moment (WebRTC's "inbound-rtp" stats). */
export interface VideoSample {
  /** The stream's stats id: a new id is a new stream whose counters start again. */
  id: string;
  /** Milliseconds. */
  timestamp: number;
  bytesReceived?: number;
  framesDecoded?: number;
  /** The browser's own recent frame rate, used when the decoded frames cannot be counted. */
  framesPerSecond?: number;
  frameWidth?: number;
  frameHeight?: number;
}

export interface VideoRates {
  bitsPerSecond: number | null;
  framesPerSecond: number | null;
  width: number | null;
  height: number | null;
}

const isCount = (value: unknown): value is number =>
  typeof value === 'number' && Number.isFinite(value) && value >= 0;

const counters = ['bytesReceived', 'framesDecoded', 'framesPerSecond', 'frameWidth', 'frameHeight'] as const;

/** The inbound video stream's sample in a receiver's stats (an RTCStatsReport's values). */
export function videoSample(stats: Iterable<Record<string, unknown>>): VideoSample | null {
  for (const entry of stats) {
    if (entry.type !== 'inbound-rtp' || (entry.kind ?? entry.mediaType) !== 'video') continue;
    if (typeof entry.id !== 'string' || !isCount(entry.timestamp)) continue;
    const sample: VideoSample = { id: entry.id, timestamp: entry.timestamp };
    for (const field of counters) {
      const value = entry[field];
      if (isCount(value)) sample[field] = value;
    }
    return sample;
  }
  return null;
}

/**
 * The rate of a counter between two samples, per second; null when either sample lacks it,
 * no time has passed, or the counter went back (the stream started again).
 */
function ratePerSecond(before: number | undefined, after: number | undefined, ms: number): number | null {
  if (before === undefined || after === undefined || ms <= 0 || after < before) return null;
  return ((after - before) * 1000) / ms;
}

/** The rates between `previous` and `current`; with no comparable previous sample, no bitrate. */
export function videoRates(previous: VideoSample | null, current: VideoSample): VideoRates {
  const comparable = previous !== null && previous.id === current.id;
  const ms = comparable ? current.timestamp - previous.timestamp : 0;
  const bytesPerSecond = comparable ? ratePerSecond(previous.bytesReceived, current.bytesReceived, ms) : null;
  const decodedPerSecond = comparable ? ratePerSecond(previous.framesDecoded, current.framesDecoded, ms) : null;
  const { frameWidth: width, frameHeight: height } = current;
  const sized = width !== undefined && height !== undefined && width > 0 && height > 0;
  return {
    bitsPerSecond: bytesPerSecond === null ? null : bytesPerSecond * 8,
    framesPerSecond: decodedPerSecond ?? current.framesPerSecond ?? null,
    width: sized ? width : null,
    height: sized ? height : null,
  };
}

/** About two significant digits: "0", "2.5", "15", "850". */
function shortNumber(value: number): string {
  if (value === 0) return '0';
  return value < 9.95 ? value.toFixed(1) : String(Math.round(value));
}

/** "850 kbit/s", "1.8 Mbit/s", "12 Mbit/s". */
export function formatBitrate(bitsPerSecond: number): string {
  const kilobits = bitsPerSecond / 1e3;
  // Below 999.5 kbit/s the rounded value still has three digits.
  if (kilobits < 999.5) return `${shortNumber(kilobits)} kbit/s`;
  return `${shortNumber(bitsPerSecond / 1e6)} Mbit/s`;
}

/** "15 fps", "2.5 fps". */
export function formatFrameRate(framesPerSecond: number): string {
  return `${shortNumber(framesPerSecond)} fps`;
}

/**
 * The line the console shows, e.g. "1.8 Mbit/s · 15 fps · 1920×1080"; what is not known is
 * left out; empty while no picture has been decoded.
 */
export function formatVideoRates(rates: VideoRates): string {
  if (rates.width === null || rates.height === null) return '';
  const pieces: string[] = [];
  if (rates.bitsPerSecond !== null) pieces.push(formatBitrate(rates.bitsPerSecond));
  if (rates.framesPerSecond !== null) pieces.push(formatFrameRate(rates.framesPerSecond));
  pieces.push(`${rates.width}×${rates.height}`);
  return pieces.join(' · ');
}
