// What one trust session has already established about the directory's
// heads and entries: signatures that verified under a key, checkpoints its
// witnesses cosigned, pairs of heads whose consistency a proof showed, and
// leaves whose owner's signature verified. All are facts about exact bytes,
// so none is established twice: the heads of one mail check (the directory's
// own, those that mail carries, every lookup's) are mostly the same few, and
// so are the senders and recipients whose entries it looks up.
import { toHex } from "../bytes";
import type { SignedTreeHead } from "./treeHead";

export interface VerifiedHeads {
  signatureVerified(head: SignedTreeHead, key: Uint8Array | string): boolean;
  rememberSignature(head: SignedTreeHead, key: Uint8Array | string): void;
  // When the newest auditing witness cosigned the checkpoint, in
  // milliseconds, once it verified under these keys; undefined before.
  checkpointAuditedAt(checkpoint: string, keys: string): number | undefined;
  rememberCheckpoint(checkpoint: string, keys: string, auditedAt: number): void;
  consistencyProven(older: SignedTreeHead, newer: SignedTreeHead): boolean;
  rememberConsistency(older: SignedTreeHead, newer: SignedTreeHead): void;
  // By the leaf's hash, which covers the key, the signed fields and the
  // signature alike.
  ownerSignatureVerified(leafHash: Uint8Array): boolean;
  rememberOwnerSignature(leafHash: Uint8Array): void;
}

// A session lives as long as the mailbox is open; the oldest facts go first
// so that a long one stays small.
const REMEMBERED = 256;

export function verifiedHeads(): VerifiedHeads {
  const signatures = new Set<string>();
  const checkpoints = new Map<string, number>();
  const consistent = new Set<string>();
  const ownerSigned = new Set<string>();
  return {
    signatureVerified: (head, key) => signatures.has(signedHeadKey(head, key)),
    rememberSignature: (head, key) => remember(signatures, signedHeadKey(head, key)),
    checkpointAuditedAt: (checkpoint, keys) => checkpoints.get(keys + "\n" + checkpoint),
    rememberCheckpoint: (checkpoint, keys, auditedAt) => {
      checkpoints.set(keys + "\n" + checkpoint, auditedAt);
      if (checkpoints.size > REMEMBERED) checkpoints.delete(checkpoints.keys().next().value as string);
    },
    consistencyProven: (older, newer) => consistent.has(consistencyKey(older, newer)),
    rememberConsistency: (older, newer) => remember(consistent, consistencyKey(older, newer)),
    ownerSignatureVerified: (leafHash) => ownerSigned.has(toHex(leafHash)),
    rememberOwnerSignature: (leafHash) => remember(ownerSigned, toHex(leafHash)),
  };
}

function remember(facts: Set<string>, fact: string): void {
  facts.add(fact);
  if (facts.size > REMEMBERED) facts.delete(facts.values().next().value as string);
}

function signedHeadKey({ treeSize, rootHash, timestamp, signature }: SignedTreeHead, key: Uint8Array | string): string {
  return [typeof key === "string" ? key : toHex(key), treeSize, rootHash, timestamp, signature].join(" ");
}

function consistencyKey(older: SignedTreeHead, newer: SignedTreeHead): string {
  return [older.treeSize, older.rootHash, newer.treeSize, newer.rootHash].join(" ");
}
