// The mail envelope: sender, recipient, time, subject, body and the carried
// head's checkpoint signed together with the sender's Ed25519 key, wrapped in
// JSON and sealed with HPKE to the recipient's ratchet key. Envelopes of the
// first form (no version) still open, their signature covering subject and
// body only; so do those of version 2, whose signature leaves the head out.
import { type Bytes, concatBytes, fromHex, toHex, utf8Decode, utf8Encode } from "./bytes";
import { parseShallowJson } from "./boundedJson";
import { signEd25519, signingKeyProblem, verifyEd25519 } from "./crypto/ed25519";
import { setupBaseReceiver, setupBaseSender } from "./hpke";
import type { KeyBundle } from "./keys";
import { type SignedTreeHead, treeHeadRecord } from "./directory/treeHead";
import { isHash, readSignedTreeHead } from "./directory/wire";

export const ENVELOPE_VERSION = 3;

export interface Envelope {
  // Absent in the first form; 3 in every envelope sealed now.
  version?: 2 | typeof ENVELOPE_VERSION;
  senderAddress: string;
  // Present exactly in versions 2 and 3, where the signature binds it.
  recipientAddress?: string;
  senderSigningPublicKey: string;
  signature: string;
  subject: string;
  body: string;
  sentAt: number;
  // The sender's pinned head, so that two people shown different directory
  // histories find out. Older envelopes come without it; in a received one it
  // is whatever the sender put there, so it is only read as a signed head.
  // Version 3 signs its checkpoint, so a head swapped on the way fails the
  // signature; the other versions carry no checkpoint.
  treeHead?: SignedTreeHead;
  // Version 3 only: the SHA-256, as 64 lower-case hexadecimal digits, of the
  // sealed message this one answers.
  inReplyTo?: string;
}

// enc (32 bytes) followed by the HPKE ciphertext of the envelope's JSON.
export type SealedMessage = Bytes;

export interface OpenedEnvelope {
  // Only the members the format defines: whatever else a sender adds is dropped
  // unread, so nothing unbounded or unsigned travels on into the store.
  envelope: Envelope;
  signatureValid: boolean;
}

export interface TranscriptFields {
  senderAddress: string;
  recipientAddress: string;
  sentAt: number;
  subject: string;
  body: string;
  senderSigningPublicKey: Uint8Array;
}

export interface TranscriptV3Fields extends TranscriptFields {
  // The carried head's checkpoint note; empty when no head is carried.
  checkpoint: string;
  // The 32 bytes of the answered message's digest, or null.
  inReplyTo: Uint8Array | null;
}

const ENC_BYTES = 32;
const SIGNATURE_BYTES = 64;
const PUBLIC_KEY_BYTES = 32;
const TAG_BYTES = 16;
const EMPTY = new Uint8Array(0);
const TRANSCRIPT_V2_LABEL = "hushbox envelope v2";
const TRANSCRIPT_V3_LABEL = "hushbox envelope v3";
// Bounds on what a stranger's envelope may hold. A relay takes far smaller
// blobs; the bound is the client's own, whatever the relay lets through.
const MAX_ENVELOPE_BYTES = 1024 * 1024;
const MAX_ADDRESS_LENGTH = 254;
const MAX_SUBJECT_LENGTH = 16 * 1024;
// The envelope is an object holding at most one object, the tree head.
const ENVELOPE_NESTING = 2;

// What the first form signs: subject, one line feed, body.
export function signingInput(subject: string, body: string): Bytes {
  return utf8Encode(subject + "\n" + body);
}

// What version 2 signs. Each field is a 4-byte big-endian length followed by
// that many bytes, in this order: the label "hushbox envelope v2", the
// sender's address, the recipient's address, subject, body (texts as UTF-8),
// and the sender's signing public key (its 32 raw bytes); sentAt sits between
// the recipient's address and the subject as a bare 8-byte big-endian
// unsigned integer of milliseconds. The lengths keep one field from running
// into the next, and the label keeps the signature from counting for any
// other kind of message.
export function transcriptV2(fields: TranscriptFields): Bytes {
  return labelledTranscript(TRANSCRIPT_V2_LABEL, fields);
}

// What version 3 signs: version 2's fields under the label "hushbox envelope
// v3", then the carried head's checkpoint note (4-byte big-endian length and
// its UTF-8 bytes, length 0 when no head is carried), then the answered
// message's digest as one byte 0 when there is none, or 1 and its 32 bytes.
export function transcriptV3(fields: TranscriptV3Fields): Bytes {
  const inReplyTo = fields.inReplyTo === null ? Uint8Array.of(0) : concatBytes(Uint8Array.of(1), fields.inReplyTo);
  return concatBytes(labelledTranscript(TRANSCRIPT_V3_LABEL, fields), lengthPrefixed(utf8Encode(fields.checkpoint)), inReplyTo);
}

function labelledTranscript(label: string, fields: TranscriptFields): Bytes {
  const sentAt = new Uint8Array(8);
  new DataView(sentAt.buffer).setBigUint64(0, BigInt(fields.sentAt));
  return concatBytes(
    lengthPrefixed(utf8Encode(label)),
    lengthPrefixed(utf8Encode(fields.senderAddress)),
    lengthPrefixed(utf8Encode(fields.recipientAddress)),
    sentAt,
    lengthPrefixed(utf8Encode(fields.subject)),
    lengthPrefixed(utf8Encode(fields.body)),
    lengthPrefixed(fields.senderSigningPublicKey),
  );
}

function lengthPrefixed(bytes: Uint8Array): Bytes {
  const field = new Uint8Array(4 + bytes.length);
  new DataView(field.buffer).setUint32(0, bytes.length);
  field.set(bytes, 4);
  return field;
}

export async function sealEnvelope(
  bundle: KeyBundle,
  senderAddress: string,
  recipientAddress: string,
  recipientKeyHex: string,
  subject: string,
  body: string,
  treeHead: SignedTreeHead | null = null,
): Promise<SealedMessage> {
  const sentAt = Date.now();
  const carried = treeHead === null ? null : treeHeadRecord(treeHead);
  const signed = transcriptV3({
    senderAddress,
    recipientAddress,
    sentAt,
    subject,
    body,
    senderSigningPublicKey: bundle.signing.publicKey,
    checkpoint: carried?.checkpoint ?? "",
    inReplyTo: null,
  });
  const envelope: Envelope = {
    version: ENVELOPE_VERSION,
    senderAddress,
    recipientAddress,
    senderSigningPublicKey: toHex(bundle.signing.publicKey),
    signature: toHex(signEd25519(bundle.signing.secretKey, signed)),
    subject,
    body,
    sentAt,
  };
  if (carried !== null) envelope.treeHead = carried;
  const { enc, context } = setupBaseSender(fromHex(recipientKeyHex), EMPTY);
  return concatBytes(enc, context.seal(EMPTY, utf8Encode(JSON.stringify(envelope))));
}

// Null when the message was not sealed to this key or was damaged on the way.
function openPlaintext(bundle: KeyBundle, sealed: Uint8Array): Bytes | null {
  try {
    const context = setupBaseReceiver(sealed.subarray(0, ENC_BYTES), bundle.ratchet.secretKey, EMPTY);
    return context.open(EMPTY, sealed.subarray(ENC_BYTES));
  } catch {
    return null;
  }
}

function isBoundedText(value: unknown, maxLength: number): value is string {
  return typeof value === "string" && value.length <= maxLength;
}

function isFixedText(value: unknown, length: number): value is string {
  return typeof value === "string" && value.length === length;
}

// Null for anything that is not an envelope of a form this client knows. The
// result is built afresh from the defined members, each checked for its type
// and bound. A version other than 2 or 3 is refused rather than guessed at:
// its signature might cover less than a reader would assume.
function readEnvelope(plaintext: Uint8Array): Envelope | null {
  const parsed = parseShallowJson(utf8Decode(plaintext), ENVELOPE_NESTING);
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return null;
  const { version, senderAddress, recipientAddress, senderSigningPublicKey, signature, subject, body, sentAt, treeHead, inReplyTo } =
    parsed as Record<string, unknown>;
  if (!isBoundedText(senderAddress, MAX_ADDRESS_LENGTH)) return null;
  if (!isFixedText(senderSigningPublicKey, 2 * PUBLIC_KEY_BYTES) || !isFixedText(signature, 2 * SIGNATURE_BYTES)) return null;
  if (!isBoundedText(subject, MAX_SUBJECT_LENGTH) || typeof body !== "string") return null;
  // The transcript holds sentAt as an unsigned 64-bit count of milliseconds;
  // the first form was sealed with the same clock.
  if (typeof sentAt !== "number" || !Number.isSafeInteger(sentAt) || sentAt < 0) return null;
  const envelope: Envelope = { senderAddress, senderSigningPublicKey, signature, subject, body, sentAt };
  if (version !== undefined) {
    if ((version !== 2 && version !== ENVELOPE_VERSION) || !isBoundedText(recipientAddress, MAX_ADDRESS_LENGTH)) return null;
    envelope.version = version;
    envelope.recipientAddress = recipientAddress;
  }
  if (treeHead !== undefined) {
    const read = readSignedTreeHead(version === ENVELOPE_VERSION ? treeHead : headWithoutCheckpoint(treeHead));
    if (!read.ok) return null;
    envelope.treeHead = read.head;
  }
  if (version === ENVELOPE_VERSION && inReplyTo !== undefined) {
    if (!isHash(inReplyTo)) return null;
    envelope.inReplyTo = inReplyTo;
  }
  return envelope;
}

// Only version 3 signs a checkpoint: the older forms open as they always did,
// and a checkpoint they carry is not even read.
function headWithoutCheckpoint(value: unknown): unknown {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return value;
  const { treeSize, rootHash, timestamp, signature } = value as Record<string, unknown>;
  return { treeSize, rootHash, timestamp, signature };
}

function signedBytes(envelope: Envelope, senderSigningPublicKey: Uint8Array): Bytes {
  if (envelope.version === undefined) return signingInput(envelope.subject, envelope.body);
  const fields: TranscriptFields = {
    senderAddress: envelope.senderAddress,
    recipientAddress: envelope.recipientAddress!,
    sentAt: envelope.sentAt,
    subject: envelope.subject,
    body: envelope.body,
    senderSigningPublicKey,
  };
  if (envelope.version === 2) return transcriptV2(fields);
  return transcriptV3({
    ...fields,
    checkpoint: envelope.treeHead?.checkpoint ?? "",
    inReplyTo: envelope.inReplyTo === undefined ? null : fromHex(envelope.inReplyTo),
  });
}

// Null for every blob that does not hold an envelope for this key: sealed to
// another key, damaged, too large, not JSON or nested deeper than the format,
// members of the wrong type or length, or an unknown version. One such blob
// must never stop the others being read.
export async function openEnvelope(bundle: KeyBundle, sealed: Uint8Array): Promise<OpenedEnvelope | null> {
  if (sealed.length > ENC_BYTES + MAX_ENVELOPE_BYTES + TAG_BYTES) return null;
  const plaintext = openPlaintext(bundle, sealed);
  if (plaintext === null) return null;
  const envelope = readEnvelope(plaintext);
  if (envelope === null) return null;
  const publicKey = fromHex(envelope.senderSigningPublicKey);
  const signature = fromHex(envelope.signature);
  if (publicKey.length !== PUBLIC_KEY_BYTES || signature.length !== SIGNATURE_BYTES) return null;
  // A key of small order signs everything; an encoding of no point verifies nothing.
  const signatureValid =
    signingKeyProblem(publicKey) !== "small-order" && verifyEd25519(publicKey, signedBytes(envelope, publicKey), signature);
  return { envelope, signatureValid };
}
