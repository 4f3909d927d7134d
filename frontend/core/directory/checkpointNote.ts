// The directory's checkpoint as a signed note: the text and its signature
// lines, read strictly and within bounds, since the note comes from the
// directory (or from mail) and every byte of it may be hostile.
import { type Bytes, concatBytes, fromBase64, toBase64, utf8Encode } from "../bytes";
import { sha256 } from "@noble/hashes/sha2.js";

export interface NoteSignature {
  keyName: string;
  // The first 4 bytes of the line's blob, then what the key signed.
  keyId: Bytes;
  signature: Bytes;
}

export interface SignedNote {
  // Up to and including its final newline, without the blank line.
  text: string;
  signatures: NoteSignature[];
}

export type NoteProblem = "too-large" | "not-a-note" | "bad-signature-line";

// signed-note §Format asks verifiers to accept at least 16 signatures; a
// directory with more witnesses than this has no use for the client.
export const MAX_NOTE_SIGNATURES = 32;
// Room for the text and the most signature lines with long key names.
export const MAX_NOTE_CHARACTERS = 16_384;
const MAX_KEY_NAME_CHARACTERS = 256;
const KEY_ID_BYTES = 4;
const SIGNATURE_LINE_START = "\u2014 ";
// signed-note §Format: no ASCII control characters but the newline.
const CONTROL_CHARACTER = /[\u0000-\u0009\u000b-\u001f]/;
// Key names hold no Unicode spaces and no "+".
const KEY_NAME = /^[^\s+]+$/u;
const STRICT_BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

export function readSignedNote(value: unknown): { ok: true; note: SignedNote } | { ok: false; problem: NoteProblem } {
  if (typeof value !== "string") return { ok: false, problem: "not-a-note" };
  if (value.length > MAX_NOTE_CHARACTERS) return { ok: false, problem: "too-large" };
  if (CONTROL_CHARACTER.test(value) || !value.endsWith("\n")) return { ok: false, problem: "not-a-note" };
  // signed-note §Format: the text ends at the last blank line of the note.
  const separator = value.lastIndexOf("\n\n");
  if (separator < 0) return { ok: false, problem: "not-a-note" };
  const text = value.slice(0, separator + 1);
  const lines = value.slice(separator + 2, -1).split("\n");
  if (lines.length > MAX_NOTE_SIGNATURES) return { ok: false, problem: "too-large" };
  const signatures: NoteSignature[] = [];
  for (const line of lines) {
    const signature = readSignatureLine(line);
    if (signature === null) return { ok: false, problem: "bad-signature-line" };
    signatures.push(signature);
  }
  return { ok: true, note: { text, signatures } };
}

// signed-note §Signatures: "— <key name> <base64(key ID || signature)>".
function readSignatureLine(line: string): NoteSignature | null {
  if (!line.startsWith(SIGNATURE_LINE_START)) return null;
  const fields = line.slice(SIGNATURE_LINE_START.length).split(" ");
  if (fields.length !== 2) return null;
  const [keyName, blobText] = fields;
  if (keyName.length > MAX_KEY_NAME_CHARACTERS || !KEY_NAME.test(keyName) || !STRICT_BASE64.test(blobText)) return null;
  const blob = fromBase64(blobText);
  // One encoding per blob: padding bits set would make another text of the same signature.
  if (blob.length <= KEY_ID_BYTES || toBase64(blob) !== blobText) return null;
  return { keyName, keyId: blob.slice(0, KEY_ID_BYTES), signature: blob.slice(KEY_ID_BYTES) };
}

// signed-note §Signatures: SHA-256(key name || 0x0A || signature type || public key)[:4].
export function noteKeyId(keyName: string, signatureType: number, publicKey: Uint8Array): Bytes {
  return sha256(concatBytes(utf8Encode(keyName + "\n"), Uint8Array.of(signatureType), publicKey)).slice(0, KEY_ID_BYTES);
}

// tlog-checkpoint §Note text: the origin, the size in decimal and the root in
// standard Base64. The directory writes no extension lines, so a head's
// checkpoint is exactly this text.
export function checkpointText(origin: string, treeSize: number, rootHash: Uint8Array): string {
  return `${origin}\n${treeSize}\n${toBase64(rootHash)}\n`;
}

export function checkpointOrigin(mailDomain: string): string {
  return mailDomain + "/directory";
}
