// The control messages on "qs.control": {"v":1,"t":<type>,"id":<uuid v4>, ...fields}.

export const controlTopic = 'qs.control';
export const fileTopic = 'qs.file';

export type Fields = Record<string, unknown>;
export interface Message extends Fields {
  v: 1;
  t: string;
  id: string;
}

/** A version-4 UUID in lower case; crypto.getRandomValues also works outside secure contexts. */
export function uuid4(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function makeMessage(t: string, fields: Fields = {}): Message {
  return { v: 1, t, id: uuid4(), ...fields };
}

/** The message in a received packet, or null when it is not one. */
export function parseMessage(bytes: Uint8Array): Message | null {
  try {
    const value: unknown = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
    if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
    const message = value as Fields;
    if (message.v !== 1 || typeof message.t !== 'string' || typeof message.id !== 'string') return null;
    return message as Message;
  } catch {
    return null;
  }
}
