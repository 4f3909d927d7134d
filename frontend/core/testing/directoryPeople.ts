// The people the directory tests register: each a leaf with keys made from
// a name and a seed, signed by its owner, and a key of a directory other
// than the deployment's.
import { ed25519 } from "@noble/curves/ed25519.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { toHex, utf8Encode } from "../bytes";
import { signLeaf, type StandInLeaf } from "./directoryStandIn";

// The Ed25519 secret key of a person's seed.
export function signingSecretKey(seed: number): Uint8Array {
  return new Uint8Array(32).fill(seed);
}

export function person(name: string, seed: number): StandInLeaf {
  const leaf = {
    address: name + "@hushbox.test",
    signingPublicKey: toHex(ed25519.getPublicKey(signingSecretKey(seed))),
    ratchetPublicKey: toHex(sha256(utf8Encode(name))),
    ratchetEpoch: 0,
  };
  return signLeaf(leaf, signingSecretKey(seed));
}

export const alice = person("alice", 1);
export const bob = person("bob", 2);
export const carol = person("carol", 3);
export const dave = person("dave", 4);
export const mallory = person("mallory", 5);
export const otherDirectoryKey = new Uint8Array(32).fill(9);
