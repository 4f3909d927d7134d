// HPKE (RFC 9180) in base mode for the one suite mail uses:
// DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, ChaCha20-Poly1305.
import { chacha20poly1305 } from "@noble/ciphers/chacha.js";
import { x25519 } from "@noble/curves/ed25519.js";
import { expand, extract } from "@noble/hashes/hkdf.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { type Bytes, concatBytes, utf8Encode } from "./bytes";
import type { KeyPair } from "./keys";
import { randomBytes } from "./random";

export const mailHpkeSuite = { kem: 0x0020, kdf: 0x0001, aead: 0x0003, mode: 0x00 } as const;

export interface HpkeContext {
  readonly key: Bytes;
  readonly baseNonce: Bytes;
  seal(aad: Uint8Array, plaintext: Uint8Array): Bytes;
  open(aad: Uint8Array, ciphertext: Uint8Array): Bytes;
}

const KEY_BYTES = 32;
const NONCE_BYTES = 12;
const SECRET_BYTES = 32;
const EMPTY = new Uint8Array(0);
const VERSION_LABEL = utf8Encode("HPKE-v1");
const KEM_SUITE_ID = concatBytes(utf8Encode("KEM"), twoBytes(mailHpkeSuite.kem));
const HPKE_SUITE_ID = concatBytes(
  utf8Encode("HPKE"),
  twoBytes(mailHpkeSuite.kem),
  twoBytes(mailHpkeSuite.kdf),
  twoBytes(mailHpkeSuite.aead),
);

function twoBytes(value: number): Bytes {
  return Uint8Array.of(value >> 8, value & 0xff);
}

function labeledExtract(suiteId: Uint8Array, salt: Uint8Array, label: string, ikm: Uint8Array): Bytes {
  return extract(sha256, concatBytes(VERSION_LABEL, suiteId, utf8Encode(label), ikm), salt);
}

function labeledExpand(suiteId: Uint8Array, prk: Uint8Array, label: string, info: Uint8Array, length: number): Bytes {
  return expand(sha256, prk, concatBytes(twoBytes(length), VERSION_LABEL, suiteId, utf8Encode(label), info), length);
}

export function deriveKeyPair(ikm: Uint8Array): KeyPair {
  const prk = labeledExtract(KEM_SUITE_ID, EMPTY, "dkp_prk", ikm);
  const secretKey = labeledExpand(KEM_SUITE_ID, prk, "sk", EMPTY, KEY_BYTES);
  return { secretKey, publicKey: x25519.getPublicKey(secretKey) };
}

// The library refuses the low-order points, the only keys on which the
// exchange gives all zeros.
function exchange(secretKey: Uint8Array, publicKey: Uint8Array): Bytes {
  if (publicKey.length !== KEY_BYTES) throw new Error("Invalid length of the key");
  try {
    return x25519.getSharedSecret(secretKey, publicKey);
  } catch {
    throw new Error("invalid private or public key received");
  }
}

function sharedSecret(dh: Uint8Array, enc: Uint8Array, recipientPublicKey: Uint8Array): Bytes {
  const prk = labeledExtract(KEM_SUITE_ID, EMPTY, "eae_prk", dh);
  return labeledExpand(KEM_SUITE_ID, prk, "shared_secret", concatBytes(enc, recipientPublicKey), SECRET_BYTES);
}

function baseModeContext(secret: Uint8Array, info: Uint8Array): HpkeContext {
  const context = concatBytes(
    Uint8Array.of(mailHpkeSuite.mode),
    labeledExtract(HPKE_SUITE_ID, EMPTY, "psk_id_hash", EMPTY),
    labeledExtract(HPKE_SUITE_ID, EMPTY, "info_hash", info),
  );
  const keyScheduleSecret = labeledExtract(HPKE_SUITE_ID, secret, "secret", EMPTY);
  const key = labeledExpand(HPKE_SUITE_ID, keyScheduleSecret, "key", context, KEY_BYTES);
  const baseNonce = labeledExpand(HPKE_SUITE_ID, keyScheduleSecret, "base_nonce", context, NONCE_BYTES);
  let sequence = 0;
  const nextNonce = (): Bytes => {
    const nonce = baseNonce.slice();
    // Sequence numbers stay far below 2^32 here; XOR them into the last four bytes.
    const view = new DataView(nonce.buffer);
    view.setUint32(NONCE_BYTES - 4, view.getUint32(NONCE_BYTES - 4) ^ sequence++);
    return nonce;
  };
  return {
    key,
    baseNonce,
    seal: (aad, plaintext) => chacha20poly1305(key, nextNonce(), aad).encrypt(plaintext),
    open: (aad, ciphertext) => chacha20poly1305(key, nextNonce(), aad).decrypt(ciphertext),
  };
}

// The ephemeral key is drawn as DeriveKeyPair of fresh random bytes, which
// RFC 9180 allows and which the published vectors reproduce exactly.
export function setupBaseSender(recipientPublicKey: Uint8Array, info: Uint8Array): { enc: Bytes; context: HpkeContext } {
  const ephemeral = deriveKeyPair(randomBytes(KEY_BYTES));
  const dh = exchange(ephemeral.secretKey, recipientPublicKey);
  const enc = ephemeral.publicKey;
  return { enc, context: baseModeContext(sharedSecret(dh, enc, recipientPublicKey), info) };
}

export function setupBaseReceiver(enc: Uint8Array, recipientSecretKey: Uint8Array, info: Uint8Array): HpkeContext {
  const dh = exchange(recipientSecretKey, enc);
  const recipientPublicKey = x25519.getPublicKey(recipientSecretKey);
  return baseModeContext(sharedSecret(dh, enc, recipientPublicKey), info);
}
