// The check every screen runs before it trusts a key from the directory: the
// entry's own leaf, proven into a tree whose head the directory signed, and
// that head consistent with the largest one this identity has seen.
import { ed25519 } from "@noble/curves/ed25519.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { type Bytes, concatBytes, fromHex, toHex, utf8Encode } from "./bytes";
import { type HashInput, verifyConsistencyProof, verifyInclusionProof } from "./merkle";
import { onionAwareFetch } from "./fetch";
import { directoryBaseUrl, directoryPublicKey } from "./settings";
import { DIRECTORY_TIMEOUT_MS } from "./timeLimits";
import { HASH_HEX, isWireInteger, readSignedTreeHead, sameTreeHead, type SignedTreeHead, verifyTreeHead } from "./treeHead";
import type { TreeHeadPins } from "./treeHeadPins";
import type { VerifiedHeads } from "./verifiedHeads";

export { verifyConsistencyProof } from "./merkle";
export { type SignedTreeHead, treeHeadSignedBytes, verifyTreeHead } from "./treeHead";
export { type ForkEvidence, localTreeHeadPins, type TreeHeadPins } from "./treeHeadPins";
export { type VerifiedHeads, verifiedHeads } from "./verifiedHeads";

export interface DirectoryLeaf {
  address: string;
  signingPublicKey: string;
  ratchetPublicKey: string;
  ratchetEpoch: number;
}

export interface CheckedDirectoryEntry extends DirectoryLeaf {
  proof: {
    leafIndex: number;
    treeSize: number;
    merkleLeafHash: string;
    hashes: string[];
    rootHash: string;
    signedTreeHead: SignedTreeHead;
  };
}

// The hashes of the consistency proof from the tree of size `from` to the
// tree of size `to`, as the directory sent them.
export type ConsistencyFetcher = (from: number, to: number) => Promise<string[]>;

export interface TransparencyOptions {
  pins: TreeHeadPins;
  directoryKey?: Uint8Array | string;
  fetchConsistency?: ConsistencyFetcher;
  // The session's memory of verified signatures and proven consistency;
  // without it every check establishes both again.
  verified?: VerifiedHeads;
}

export type EntryCheck = { ok: true; entry: CheckedDirectoryEntry; head: SignedTreeHead } | { ok: false; reason: string };
export type TreeHeadCheck = { ok: true; head: SignedTreeHead } | { ok: false; reason: string };

export const TWO_HISTORIES = "directory showed two histories";

// The canonical leaf: compact JSON with exactly these members in this order.
// Every member is validated ASCII that JSON never escapes.
export function entryLeafBytes(leaf: DirectoryLeaf): Bytes {
  return utf8Encode(
    `{"address":${JSON.stringify(leaf.address)},"signingPublicKey":${JSON.stringify(leaf.signingPublicKey)},` +
      `"ratchetPublicKey":${JSON.stringify(leaf.ratchetPublicKey)},"ratchetEpoch":${leaf.ratchetEpoch}}`,
  );
}

// RFC 9162 leaf hash: SHA-256(0x00 || leaf bytes).
export function entryLeafHash(leaf: DirectoryLeaf): Bytes {
  return sha256(concatBytes(Uint8Array.of(0x00), entryLeafBytes(leaf)));
}

// The inclusion check with every hash exactly 32 bytes, as the directory's
// hashes always are.
export function verifyStrictInclusionProof(
  leafIndex: number | bigint,
  treeSize: number | bigint,
  leafHash: HashInput,
  path: HashInput[],
  rootHash: HashInput,
): boolean {
  if (!Array.isArray(path)) return false;
  const hashes = [leafHash, rootHash, ...path].map(exactHash);
  if (hashes.some((hash) => hash === null)) return false;
  const [leaf, root, ...steps] = hashes as Bytes[];
  return verifyInclusionProof(leafIndex, treeSize, leaf, steps, root);
}

export async function checkDirectoryEntry(address: string, answer: unknown, options: TransparencyOptions): Promise<EntryCheck> {
  const entry = readEntry(answer);
  if (typeof entry === "string") return { ok: false, reason: entry };
  if (entry.address !== address) return { ok: false, reason: "directory entry is for another address" };
  const keyProblem = signingKeyProblem(entry.signingPublicKey);
  if (keyProblem !== null) return { ok: false, reason: keyProblem };
  const { proof } = entry;
  const leafHash = entryLeafHash(entry);
  if (toHex(leafHash) !== proof.merkleLeafHash) {
    return { ok: false, reason: "leaf hash does not match the entry" };
  }
  const head = proof.signedTreeHead;
  if (proof.treeSize !== head.treeSize || proof.rootHash !== head.rootHash) {
    return { ok: false, reason: "inclusion proof is not for the signed tree head" };
  }
  if (!verifyStrictInclusionProof(proof.leafIndex, head.treeSize, leafHash, proof.hashes, head.rootHash)) {
    return { ok: false, reason: "inclusion proof does not verify" };
  }
  const headCheck = await acceptSignedHead(head, options);
  return headCheck.ok ? { ok: true, entry, head } : headCheck;
}

// For heads that come on their own: the directory's current head, and later
// the heads other users' mail carries.
export async function reconcileTreeHead(answer: unknown, options: TransparencyOptions): Promise<TreeHeadCheck> {
  const head = readSignedTreeHead(answer);
  if (typeof head === "string") return { ok: false, reason: head };
  return acceptSignedHead(head, options);
}

export async function fetchTreeHead(baseUrl: string = directoryBaseUrl): Promise<unknown> {
  const response = await onionAwareFetch(baseUrl + "/v1/directory/tree", {
    timeLimit: { ms: DIRECTORY_TIMEOUT_MS, failure: "tree head fetch failed: timed out" },
  });
  if (!response.ok) throw new Error("tree head fetch failed: " + response.status);
  return response.json();
}

export async function fetchConsistencyProof(from: number, to: number, baseUrl: string = directoryBaseUrl): Promise<string[]> {
  const response = await onionAwareFetch(`${baseUrl}/v1/directory/consistency?from=${from}&to=${to}`, {
    timeLimit: { ms: DIRECTORY_TIMEOUT_MS, failure: "consistency fetch failed: timed out" },
  });
  if (!response.ok) throw new Error("consistency fetch failed: " + response.status);
  const answer: unknown = await response.json();
  const { from: answeredFrom, to: answeredTo, hashes } = (answer ?? {}) as Record<string, unknown>;
  if (answeredFrom !== from || answeredTo !== to || !Array.isArray(hashes) || !hashes.every((hash) => typeof hash === "string")) {
    throw new Error("consistency answer is malformed");
  }
  return hashes;
}

// The pin was verified before it was stored, so the very same signed head (a
// lookup while the tree has not moved) needs no second signature check.
function isThePinnedHead(head: SignedTreeHead, pins: TreeHeadPins): boolean {
  const pinned = pins.pinned();
  return (
    pinned !== null &&
    pinned.treeSize === head.treeSize &&
    pinned.rootHash === head.rootHash &&
    pinned.timestamp === head.timestamp &&
    pinned.signature === head.signature
  );
}

async function acceptSignedHead(head: SignedTreeHead, options: TransparencyOptions): Promise<TreeHeadCheck> {
  if (!isThePinnedHead(head, options.pins) && !headSignatureVerifies(head, options.directoryKey ?? directoryPublicKey, options.verified)) {
    return { ok: false, reason: "tree head signature does not verify" };
  }
  const reason = await reconcileWithPin(head, options.pins, options.fetchConsistency ?? fetchConsistencyProof, options.verified);
  return reason === null ? { ok: true, head } : { ok: false, reason };
}

function headSignatureVerifies(head: SignedTreeHead, key: Uint8Array | string, verified: VerifiedHeads | undefined): boolean {
  if (verified?.signatureVerified(head, key)) return true;
  if (!verifyTreeHead(head, key)) return false;
  verified?.rememberSignature(head, key);
  return true;
}

// Moves the pin only forward and only along a verified consistency proof. A
// signed head of the pin's size with another root proves two histories: both
// heads are kept and the mailbox is held from then on.
async function reconcileWithPin(
  head: SignedTreeHead,
  pins: TreeHeadPins,
  fetchConsistency: ConsistencyFetcher,
  verified: VerifiedHeads | undefined,
): Promise<string | null> {
  for (;;) {
    if (pins.held()) return TWO_HISTORIES;
    const pinned = pins.pinned();
    if (pinned === null) {
      // The empty tree constrains nothing later, so it is never pinned.
      if (head.treeSize > 0) pins.pin(head);
      return null;
    }
    if (head.treeSize === pinned.treeSize) {
      if (head.rootHash === pinned.rootHash) return null;
      pins.keepForkEvidence({ pinned, conflicting: head });
      return TWO_HISTORIES;
    }
    const [older, newer] = head.treeSize < pinned.treeSize ? [head, pinned] : [pinned, head];
    if (!verified?.consistencyProven(older, newer)) {
      let path: string[];
      try {
        path = await fetchConsistency(older.treeSize, newer.treeSize);
      } catch (failure) {
        return "consistency proof could not be fetched: " + (failure instanceof Error ? failure.message : String(failure));
      }
      if (!verifyConsistencyProof(older.treeSize, newer.treeSize, older.rootHash, newer.rootHash, path)) {
        return "tree head is not consistent with the pinned head";
      }
      verified?.rememberConsistency(older, newer);
    }
    // Another check may have moved the pin while the proof was on its way.
    if (!sameTreeHead(pins.pinned(), pinned)) continue;
    if (newer === head) pins.pin(head);
    return null;
  }
}

function readEntry(answer: unknown): CheckedDirectoryEntry | string {
  if (!isJsonObject(answer)) return "directory entry is malformed: not an object";
  const { address, signingPublicKey, ratchetPublicKey, ratchetEpoch, proof } = answer;
  if (typeof address !== "string") return "directory entry is malformed: address";
  if (!isHash(signingPublicKey)) return "directory entry is malformed: signingPublicKey";
  if (!isHash(ratchetPublicKey)) return "directory entry is malformed: ratchetPublicKey";
  if (!isWireInteger(ratchetEpoch)) return "directory entry is malformed: ratchetEpoch";
  if (!isJsonObject(proof)) return "directory entry is malformed: proof";
  const { leafIndex, treeSize, merkleLeafHash, hashes, rootHash, signedTreeHead } = proof;
  if (!isWireInteger(leafIndex)) return "directory entry is malformed: proof.leafIndex";
  if (!isWireInteger(treeSize)) return "directory entry is malformed: proof.treeSize";
  if (!isHash(merkleLeafHash)) return "directory entry is malformed: proof.merkleLeafHash";
  if (!Array.isArray(hashes) || !hashes.every(isHash)) return "directory entry is malformed: proof.hashes";
  if (!isHash(rootHash)) return "directory entry is malformed: proof.rootHash";
  if (signedTreeHead === undefined) return "directory entry has no signed tree head";
  const head = readSignedTreeHead(signedTreeHead);
  if (typeof head === "string") return head;
  return {
    address,
    signingPublicKey,
    ratchetPublicKey,
    ratchetEpoch,
    proof: { leafIndex, treeSize, merkleLeafHash, hashes, rootHash, signedTreeHead: head },
  };
}

// Mail signed under a small-order key can be forged by anyone, so such a key
// names no one.
function signingKeyProblem(keyHex: string): string | null {
  try {
    const point = ed25519.Point.fromBytes(fromHex(keyHex), true);
    return point.isSmallOrder() ? "signing key is of small order" : null;
  } catch {
    return "signing key is not a valid point";
  }
}

function exactHash(value: HashInput): Bytes | null {
  if (value instanceof Uint8Array) return value.length === 32 ? new Uint8Array(value) : null;
  return typeof value === "string" && HASH_HEX.test(value) ? fromHex(value) : null;
}

function isHash(value: unknown): value is string {
  return typeof value === "string" && HASH_HEX.test(value);
}

function isJsonObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
