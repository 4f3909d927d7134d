// The mail identity: a signing key pair the recovery phrase brings back on
// any device, a random ratchet key pair, and the phrase, which also seals the
// vault. Ratchet keys never come from the phrase: whoever learns the words
// later must not be able to open mail sent before.
import { ed25519, x25519 } from "@noble/curves/ed25519.js";
import { hkdf } from "@noble/hashes/hkdf.js";
import { pbkdf2 } from "@noble/hashes/pbkdf2.js";
import { sha256, sha512 } from "@noble/hashes/sha2.js";
import { entropyToMnemonic } from "@scure/bip39";
import { wordlist } from "@scure/bip39/wordlists/english.js";
import { type Bytes, utf8Encode } from "./bytes";
import { randomBytes } from "./random";

export interface KeyPair {
  secretKey: Bytes;
  publicKey: Bytes;
}

// One device's day keys: a random pair per UTC day, all of the generation
// this device publishes, from the identity's first day key on.
export interface DayKeyRing {
  generation: number;
  firstDay: string;
  keys: { day: string; pair: KeyPair }[];
}

export interface KeyBundle {
  signing: KeyPair;
  // The key mail is sealed to: an older identity's only one; for an identity
  // with day keys, today's, at the epoch counted from its first day key.
  ratchet: KeyPair;
  ratchetEpoch: number;
  dayKeys?: DayKeyRing;
}

const PHRASE_ENTROPY_BYTES = 16;
const PHRASE_WORD_COUNTS = [12, 15, 18, 21, 24];
const SEED_ITERATIONS = 2048;
const SEED_BYTES = 64;
const IDENTITY_SALT = utf8Encode("hushbox identity v1");
const IDENTITY_SIGNING_INFO = utf8Encode("signing");

export async function generateSigningKeyPair(): Promise<KeyPair> {
  const secretKey = randomBytes(32);
  return { secretKey, publicKey: ed25519.getPublicKey(secretKey) };
}

// The secret stays exactly as drawn; X25519 clamps it on every use.
export function generateRatchetKeyPair(): KeyPair {
  const secretKey = randomBytes(32);
  return { secretKey, publicKey: x25519.getPublicKey(secretKey) };
}

export async function generateKeyBundle(): Promise<KeyBundle> {
  const signing = await generateSigningKeyPair();
  const ratchet = generateRatchetKeyPair();
  return { signing, ratchet, ratchetEpoch: 0 };
}

export interface NewIdentity {
  phrase: string;
  bundle: KeyBundle;
}

// The phrase is drawn first: the signing key is the phrase's.
export async function generateIdentity(): Promise<NewIdentity> {
  const phrase = generateRecoveryPhrase();
  return { phrase, bundle: { signing: identityFromPhrase(phrase), ratchet: generateRatchetKeyPair(), ratchetEpoch: 0 } };
}

export function generateRecoveryPhrase(): string {
  return entropyToMnemonic(randomBytes(PHRASE_ENTROPY_BYTES), wordlist);
}

// The phrase is taken as typed: words are neither looked up nor checksummed,
// so a mistyped phrase derives a seed that simply fails to open the vault.
function normalizedPhrase(phrase: string): string {
  const normalized = phrase.normalize("NFKD");
  if (!PHRASE_WORD_COUNTS.includes(normalized.split(" ").length)) {
    throw new Error("Invalid mnemonic");
  }
  return normalized;
}

export function phraseToSeed(phrase: string): Bytes {
  return pbkdf2(sha512, utf8Encode(normalizedPhrase(phrase)), utf8Encode("mnemonic"), {
    c: SEED_ITERATIONS,
    dkLen: SEED_BYTES,
  });
}

// The signing key pair the phrase brings back on any device: its secret is
// the RFC 8032 seed drawn from the phrase's BIP-39 seed by HKDF-SHA-256.
export function identityFromPhrase(phrase: string): KeyPair {
  const secretKey = hkdf(sha256, phraseToSeed(phrase), IDENTITY_SALT, IDENTITY_SIGNING_INFO, 32);
  return { secretKey, publicKey: ed25519.getPublicKey(secretKey) };
}

// The same seed by the platform's PBKDF2: the vault derives it on every unlock, where the script
// version would cost as much again as the vault key's own derivation.
export async function phraseToSeedNative(phrase: string): Promise<Bytes> {
  const password = await crypto.subtle.importKey("raw", utf8Encode(normalizedPhrase(phrase)), "PBKDF2", false, [
    "deriveBits",
  ]);
  const bits = await crypto.subtle.deriveBits(
    { name: "PBKDF2", hash: "SHA-512", salt: utf8Encode("mnemonic"), iterations: SEED_ITERATIONS },
    password,
    SEED_BYTES * 8,
  );
  return new Uint8Array(bits);
}
