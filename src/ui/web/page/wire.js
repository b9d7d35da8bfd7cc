// Names and shapes that cross to the other side, and the small codings they use.

export const textItemId = '.tessaport_text';
// Texts up to this size travel as a text item.
export const textSizeLimit = 16 * 1024 * 1024;
// Entries per "data_list" message once a list is split.
export const listPartEntries = 100;
// The receiver acknowledges after this many parts, and at an item's end.
export const partsPerAck = 10;
// Payload bytes per data part: with its header below the largest message a
// data channel carries.
export const partPayload = 255744;

const encoder = new TextEncoder();
export const utf8 = (text) => encoder.encode(text);

export function toBase64(bytes) {
  let text = '';
  for (const byte of bytes) text += String.fromCharCode(byte);
  return btoa(text);
}

export function fromBase64(text) {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

export function toHex(bytes) {
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

// A version-4 UUID; crypto.randomUUID needs a secure context, which a page
// served by a sender on the local network is not.
export function newUuid() {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = toHex(bytes);
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// A command: "type" first, then its fields.
export function command(type, fields = {}) {
  return JSON.stringify({ type, ...fields });
}

// A command's name and fields, or null for a message that is none.
export function readCommand(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!value || typeof value !== 'object' || Array.isArray(value) || typeof value.type !== 'string') return null;
  const { type, ...fields } = value;
  return { type, fields };
}

// A data part: an 8-byte big-endian position, then the payload.
export function dataPart(position, payload) {
  const part = new Uint8Array(8 + payload.byteLength);
  new DataView(part.buffer).setBigUint64(0, BigInt(position));
  part.set(payload, 8);
  return part;
}

export function positionOf(bytes) {
  return Number(new DataView(bytes.buffer, bytes.byteOffset, 8).getBigUint64(0));
}

export function positionMessage(position) {
  const bytes = new Uint8Array(8);
  new DataView(bytes.buffer).setBigUint64(0, BigInt(position));
  return bytes;
}

// An item id from a name or a relative path: characters other systems refuse
// in names become "_", and a name already taken gets "-N" before its extension.
export function makeItemId(name, taken) {
  const id = name.replace(/[\\:?*"<>|]/g, '_');
  if (!taken.has(id)) return id;
  const last = id.lastIndexOf('/') + 1;
  const dot = id.lastIndexOf('.');
  const split = dot > last ? dot : id.length;
  const base = id.slice(0, split);
  const extension = id.slice(split);
  for (let n = 1; n < 100; ++n) {
    const candidate = `${base}-${n}${extension}`;
    if (!taken.has(candidate)) return candidate;
  }
  return `${base}-100${extension}`;
}
