// Byte helpers shared by every mail-core module: the wire encodings
// (lower-case hexadecimal, padded standard Base64), UTF-8, SHA-256 over
// concatenated parts and the display fingerprint of a key.

export type Bytes = Uint8Array<ArrayBuffer>;

const HEX_DIGITS = Array.from({ length: 256 }, (_, byte) => byte.toString(16).padStart(2, "0"));
const BASE64_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Indexed by ASCII code; -1 marks a character outside the alphabet.
const BASE64_VALUES = new Int8Array(128).fill(-1);
for (let value = 0; value < 64; value++) BASE64_VALUES[BASE64_ALPHABET.charCodeAt(value)] = value;
const ASCII_WHITESPACE = /[\t\n\f\r ]/g;

const utf8Encoder = new TextEncoder();
const utf8Decoder = new TextDecoder();

export function toHex(bytes: Uint8Array): string {
  let hex = "";
  for (const byte of bytes) hex += HEX_DIGITS[byte];
  return hex;
}

// Deliberately lenient: a malformed text yields wrong bytes, and the
// signature and proof checks that consume them then fail on their own.
export function fromHex(hex: string): Bytes {
  const bytes = new Uint8Array(Math.floor(hex.length / 2));
  for (let i = 0; i < bytes.length; i++) {
    const value = Number.parseInt(hex.slice(2 * i, 2 * i + 2), 16);
    bytes[i] = Number.isNaN(value) ? 0 : value & 0xff;
  }
  return bytes;
}

export function toBase64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 3) {
    const chunk = (bytes[i] << 16) | ((bytes[i + 1] ?? 0) << 8) | (bytes[i + 2] ?? 0);
    const available = Math.min(3, bytes.length - i);
    for (let j = 0; j < 4; j++) {
      text += j <= available ? BASE64_ALPHABET[(chunk >> (18 - 6 * j)) & 0x3f] : "=";
    }
  }
  return text;
}

// The forgiving decode browsers use: white space is skipped and trailing
// padding is optional, anything else outside the alphabet is refused.
export function fromBase64(text: string): Bytes {
  let data = text.replace(ASCII_WHITESPACE, "");
  if (data.length % 4 === 0) data = data.replace(/={1,2}$/, "");
  if (data.length % 4 === 1) throw new Error("invalid base64: bad length");
  const bytes = new Uint8Array(Math.floor((data.length * 3) / 4));
  let buffer = 0;
  let bufferedBits = 0;
  let written = 0;
  for (let i = 0; i < data.length; i++) {
    const code = data.charCodeAt(i);
    const value = code < 128 ? BASE64_VALUES[code] : -1;
    if (value < 0) throw new Error("invalid base64: unexpected character");
    buffer = ((buffer << 6) | value) & 0xffffff;
    bufferedBits += 6;
    if (bufferedBits >= 8) {
      bufferedBits -= 8;
      bytes[written++] = (buffer >> bufferedBits) & 0xff;
    }
  }
  return bytes;
}

export function utf8Encode(text: string): Bytes {
  return utf8Encoder.encode(text);
}

export function utf8Decode(bytes: Uint8Array): string {
  return utf8Decoder.decode(bytes);
}

export function concatBytes(...parts: Uint8Array[]): Bytes {
  const joined = new Uint8Array(parts.reduce((length, part) => length + part.length, 0));
  let offset = 0;
  for (const part of parts) {
    joined.set(part, offset);
    offset += part.length;
  }
  return joined;
}

export function bytesEqual(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((byte, i) => byte === b[i]);
}

export async function sha256Concat(...parts: Uint8Array[]): Promise<Bytes> {
  return new Uint8Array(await crypto.subtle.digest("SHA-256", concatBytes(...parts)));
}

export function fingerprint(key: Uint8Array): string {
  if (key.length === 0) throw new Error("cannot fingerprint an empty key");
  return toHex(key.subarray(0, 8)).match(/.{1,4}/g)!.join(" ");
}
