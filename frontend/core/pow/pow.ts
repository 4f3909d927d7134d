// Proof of work: the first decimal counter whose hash over a 32-byte
// challenge starts with enough zero bits. A delivery's challenge hashes its
// token and blob digest; a registration's is the digest of its leaf. Every
// search walks the same counters and so they always agree on the nonce;
// callers outside this folder use solve (powSolver.ts), which picks one.
import { sha256 } from "@noble/hashes/sha2.js";
import { type Bytes, concatBytes, sha256Concat, utf8Encode } from "../bytes";

export const powDifficulty = 16;

// A delivery to the relay, or a bare challenge.
export type ProofOfWorkTask =
  | { token: string; blobDigest: Uint8Array; difficulty: number }
  | { challenge: Uint8Array; difficulty: number };

// Room for the decimal digits of any counter below 2^53.
const MAX_COUNTER_DIGITS = 16;

export function leadingZeroBits(bytes: Uint8Array): number {
  let zeros = 0;
  for (const byte of bytes) {
    if (byte !== 0) return zeros + Math.clz32(byte) - 24;
    zeros += 8;
  }
  return zeros;
}

// Awaits the platform's SHA-256 for every counter, so the page's thread is
// never held; each await costs far more than the hash itself.
export async function awaitedSearch(task: ProofOfWorkTask): Promise<string> {
  const challenge = "challenge" in task ? task.challenge : await sha256Concat(utf8Encode(task.token), task.blobDigest);
  for (let counter = 0; ; counter++) {
    const nonce = String(counter);
    if (leadingZeroBits(await sha256Concat(challenge, utf8Encode(nonce))) >= task.difficulty) return nonce;
  }
}

// The same search in one blocking loop, meant for a worker thread: the
// challenge stays in place and only the counter's digits are rewritten.
export function blockingSearch(task: ProofOfWorkTask): string {
  const challenge = taskChallenge(task);
  const input: Bytes = new Uint8Array(challenge.length + MAX_COUNTER_DIGITS);
  input.set(challenge);
  for (let counter = 0; ; counter++) {
    const nonce = String(counter);
    for (let i = 0; i < nonce.length; i++) input[challenge.length + i] = nonce.charCodeAt(i);
    if (leadingZeroBits(sha256(input.subarray(0, challenge.length + nonce.length))) >= task.difficulty) return nonce;
  }
}

// The bytes every counter is appended to: a delivery's hashes its token and blob digest.
export function taskChallenge(task: ProofOfWorkTask): Uint8Array {
  return "challenge" in task ? task.challenge : sha256(concatBytes(utf8Encode(task.token), task.blobDigest));
}

