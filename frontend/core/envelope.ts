// The mail envelope: subject and body signed with the sender's Ed25519 key,
// wrapped in JSON and sealed with HPKE to the recipient's ratchet key.
import { ed25519 } from "@noble/curves/ed25519.js";
import { type Bytes, concatBytes, fromHex, toHex, utf8Decode, utf8Encode } from "./bytes";
import { setupBaseReceiver, setupBaseSender } from "./hpke";
import type { KeyBundle } from "./keys";
import type { SignedTreeHead } from "./treeHead";

export { mailHpkeSuite } from "./hpke";

export interface Envelope {
  senderAddress: string;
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

const ENC_BYTES = 32;
const SIGNATURE_BYTES = 64;
const PUBLIC_KEY_BYTES = 32;
const EMPTY = new Uint8Array(0);
const TEXT_MEMBERS = ["senderAddress", "senderSigningPublicKey", "signature", "subject", "body"] as const;

export function signingInput(subject: string, body: string): Bytes {
  return utf8Encode(subject + "\n" + body);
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

export async function sealEnvelope(
  bundle: KeyBundle,
  senderAddress: string,
  recipientKeyHex: string,
  subject: string,
  body: string,
  treeHead: SignedTreeHead | null = null,
): Promise<SealedMessage> {
  const envelope: Envelope = {
    senderAddress,
    senderSigningPublicKey: toHex(bundle.signing.publicKey),
    signature: toHex(signEd25519(bundle.signing.secretKey, signingInput(subject, body))),
    subject,
    body,
    sentAt: Date.now(),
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

function readEnvelope(plaintext: Uint8Array): Envelope & Record<string, unknown> {
  const parsed: unknown = JSON.parse(utf8Decode(plaintext));
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) {
    throw new Error("envelope is not a JSON object");
  }
  const envelope = parsed as Record<string, unknown>;
  for (const member of TEXT_MEMBERS) {
    if (typeof envelope[member] !== "string") throw new Error("envelope member " + member + " is not text");
  }
  if (typeof envelope.sentAt !== "number") throw new Error("envelope member sentAt is not a number");
  return envelope as Envelope & Record<string, unknown>;
}

export async function openEnvelope(bundle: KeyBundle, sealed: Uint8Array): Promise<OpenedEnvelope | null> {
  const plaintext = openPlaintext(bundle, sealed);
  if (plaintext === null) return null;
  const envelope = readEnvelope(plaintext);
  const signatureValid = verifyEd25519(
    fromHex(envelope.senderSigningPublicKey),
    signingInput(envelope.subject, envelope.body),
    fromHex(envelope.signature),
  );
  return { envelope, signatureValid };
}
