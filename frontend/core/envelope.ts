// The mail envelope: sender, recipient, time, subject and body signed
// together with the sender's Ed25519 key, wrapped in JSON and sealed with
// HPKE to the recipient's ratchet key. Envelopes of the first form (no
// version) still open; their signature covers subject and body only.
import { ed25519 } from "@noble/curves/ed25519.js";
import { type Bytes, concatBytes, fromHex, toHex, utf8Decode, utf8Encode } from "./bytes";
import { setupBaseReceiver, setupBaseSender } from "./hpke";
import type { KeyBundle } from "./keys";
import type { SignedTreeHead } from "./treeHead";

export { mailHpkeSuite } from "./hpke";

export const ENVELOPE_VERSION = 2;

export interface Envelope {
  // Absent in the first form; 2 in every envelope sealed now.
  version?: typeof ENVELOPE_VERSION;
  senderAddress: string;
  // Present exactly in version 2, where the signature binds it.
  recipientAddress?: string;
  senderSigningPublicKey: string;
  signature: string;
  subject: string;
  body: string;
  sentAt: number;
  // The sender's pinned head, so that two people shown different directory
  // histories find out. Older envelopes come without it; in a received one it
  // is whatever the sender put there, so it is only read as a signed head.
  treeHead?: SignedTreeHead;
}

// enc (32 bytes) followed by the HPKE ciphertext of the envelope's JSON.
export type SealedMessage = Bytes;

export interface OpenedEnvelope {
  // Any further members the sender added are kept.
  envelope: Envelope & Record<string, unknown>;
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

const ENC_BYTES = 32;
const SIGNATURE_BYTES = 64;
const PUBLIC_KEY_BYTES = 32;
const EMPTY = new Uint8Array(0);
const TEXT_MEMBERS = ["senderAddress", "senderSigningPublicKey", "signature", "subject", "body"] as const;
const TRANSCRIPT_LABEL = "hushbox envelope v2";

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
export function envelopeTranscript(fields: TranscriptFields): Bytes {
  const sentAt = new Uint8Array(8);
  new DataView(sentAt.buffer).setBigUint64(0, BigInt(fields.sentAt));
  return concatBytes(
    lengthPrefixed(utf8Encode(TRANSCRIPT_LABEL)),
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

export function signEd25519(secretKey: Uint8Array, message: Uint8Array): Bytes {
  return ed25519.sign(message, secretKey);
}

// ZIP-215 rules: non-canonical encodings and small-order points are
// accepted, S must be below the group order, and the equation is cofactored,
// so every verifier following them reaches the same verdict.
export function verifyEd25519(publicKey: Uint8Array, message: Uint8Array, signature: Uint8Array): boolean {
  if (signature.length !== SIGNATURE_BYTES) throw new Error("signature is not 64 bytes");
  if (publicKey.length !== PUBLIC_KEY_BYTES) throw new Error("signing public key is not 32 bytes");
  return ed25519.verify(signature, message, publicKey, { zip215: true });
}

// Under the cofactored equation a key of small order (in any encoding) makes
// a signature of small-order R and S = 0 valid for every message, so such a
// key vouches for nothing. An encoding that is no point is not one of them.
export function isSmallOrderKey(publicKey: Uint8Array): boolean {
  if (publicKey.length !== PUBLIC_KEY_BYTES) return false;
  try {
    return ed25519.Point.fromBytes(publicKey, true).isSmallOrder();
  } catch {
    return false;
  }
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
  const signed = envelopeTranscript({
    senderAddress,
    recipientAddress,
    sentAt,
    subject,
    body,
    senderSigningPublicKey: bundle.signing.publicKey,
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
  if (treeHead !== null) {
    const { treeSize, rootHash, timestamp, signature } = treeHead;
    envelope.treeHead = { treeSize, rootHash, timestamp, signature };
  }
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

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// Null for anything that is not an envelope of a form this client knows.
// A version other than 2 is refused rather than guessed at: its signature
// might cover less than a reader would assume.
function readEnvelope(plaintext: Uint8Array): (Envelope & Record<string, unknown>) | null {
  const parsed = parseJson(utf8Decode(plaintext));
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return null;
  const envelope = parsed as Record<string, unknown>;
  if (!TEXT_MEMBERS.every((member) => typeof envelope[member] === "string")) return null;
  if (typeof envelope.sentAt !== "number") return null;
  if ("version" in envelope) {
    if (envelope.version !== ENVELOPE_VERSION || typeof envelope.recipientAddress !== "string") return null;
    // The transcript holds sentAt as an unsigned 64-bit count of milliseconds.
    if (!Number.isSafeInteger(envelope.sentAt) || envelope.sentAt < 0) return null;
  }
  return envelope as Envelope & Record<string, unknown>;
}

function signedBytes(envelope: Envelope, senderSigningPublicKey: Uint8Array): Bytes {
  if (envelope.version === undefined) return signingInput(envelope.subject, envelope.body);
  return envelopeTranscript({
    senderAddress: envelope.senderAddress,
    recipientAddress: envelope.recipientAddress!,
    sentAt: envelope.sentAt,
    subject: envelope.subject,
    body: envelope.body,
    senderSigningPublicKey,
  });
}

// Null for every blob that does not hold an envelope for this key: sealed to
// another key, damaged, not JSON, members of the wrong type or length, or an
// unknown version. One such blob must never stop the others being read.
export async function openEnvelope(bundle: KeyBundle, sealed: Uint8Array): Promise<OpenedEnvelope | null> {
  const plaintext = openPlaintext(bundle, sealed);
  if (plaintext === null) return null;
  const envelope = readEnvelope(plaintext);
  if (envelope === null) return null;
  const publicKey = fromHex(envelope.senderSigningPublicKey);
  const signature = fromHex(envelope.signature);
  if (publicKey.length !== PUBLIC_KEY_BYTES || signature.length !== SIGNATURE_BYTES) return null;
  const signatureValid =
    !isSmallOrderKey(publicKey) && verifyEd25519(publicKey, signedBytes(envelope, publicKey), signature);
  return { envelope, signatureValid };
}
