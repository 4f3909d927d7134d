// Ed25519 as the whole mail core uses it: signing, verification under the
// ZIP-215 rules, and the one test of whether a public key can vouch for
// anything at all.
import { ed25519 } from "@noble/curves/ed25519.js";
import type { Bytes } from "../bytes";

const SIGNATURE_BYTES = 64;
const PUBLIC_KEY_BYTES = 32;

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

// Why a public key names no one: not 32 bytes, an encoding of no curve
// point, or a point of small order. Under the cofactored equation a key of
// small order (in any encoding) makes a signature of small-order R and S = 0
// valid for every message, so such a key vouches for nothing.
export type SigningKeyProblem = "not-32-bytes" | "not-a-point" | "small-order";

export function signingKeyProblem(publicKey: Uint8Array): SigningKeyProblem | null {
  if (publicKey.length !== PUBLIC_KEY_BYTES) return "not-32-bytes";
  let point;
  try {
    point = ed25519.Point.fromBytes(publicKey, true);
  } catch {
    return "not-a-point";
  }
  return point.isSmallOrder() ? "small-order" : null;
}
