// The check every screen runs before it trusts a key from the directory: the
// entry's own leaf, proven into a tree whose head the directory signed and
// the deployment's witnesses cosigned, and that head consistent with the
// largest one this identity has seen. Every rule that keeps evidence of two
// histories lives here too.
import { fromHex, toHex } from "../bytes";
import { signingKeyProblem, verifyEd25519 } from "../crypto/ed25519";
import { directoryPublicKey, mailDomain, witnessPolicy } from "../settings";
import { fetchConsistencyProof, lookUpEntry } from "./client";
import { refused, type Refused } from "./failure";
import type { HistoryProofAttempts } from "./historyProof";
import { entryLeafHash, verifyConsistencyProof, verifyStrictInclusionProof } from "./merkle";
import type { TreeHeadPins } from "./pins";
import { sameTreeHead, type SignedTreeHead, verifyTreeHead } from "./treeHead";
import type { VerifiedHeads } from "./verifiedHeads";
import { type CheckedDirectoryEntry, readCheckedEntry, readSignedTreeHead, unsignedLeafBytes } from "./wire";
import { checkWitnesses, freshnessFailure, type HeadSource } from "./witnessedHead";
import type { WitnessPolicy } from "./witnessPolicy";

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
  // How the session fares at fetching consistency proofs; without it every
  // check asks, and nothing counts the failures.
  historyProof?: HistoryProofAttempts;
  // The deployment's witnesses, unless a test names others.
  witnessPolicy?: WitnessPolicy;
  // Milliseconds since the epoch, for the freshness of fetched heads.
  now?: () => number;
}

export type EntryCheck = { ok: true; entry: CheckedDirectoryEntry; head: SignedTreeHead } | Refused;
export type TreeHeadCheck = { ok: true; head: SignedTreeHead } | Refused;

// What one open mailbox (or one card outside it) knows of the directory.
export interface TrustSession {
  pins: TreeHeadPins;
  // What the session's checks already established, so that the heads of one
  // mail check are verified and joined to the pin once, not per message.
  verified?: VerifiedHeads;
  // Shared by the session's checks, so that a directory withholding its
  // consistency proofs is asked after a back-off, not once per check.
  historyProof?: HistoryProofAttempts;
  // After every check that may have moved the pin or kept fork evidence;
  // `confirmed` when the check accepted a signed head.
  headsChecked(confirmed: boolean): void;
}

const TWO_HISTORIES = "directory showed two histories";
const PIN_LOST = "pinned tree head is missing";
const CONSISTENCY_UNAVAILABLE = "consistency proof could not be fetched: ";

// Once the directory has shown two histories no key from it is trusted; nor
// once the pin that its later heads must extend is gone, since learning one
// afresh would accept whatever history the directory shows now.
export function heldFailure(pins: TreeHeadPins): Refused | null {
  if (pins.pinLost()) return refused("pin-lost", PIN_LOST);
  return pins.held() ? refused("two-histories", TWO_HISTORIES, pins.forkEvidence() ?? undefined) : null;
}

export async function checkDirectoryEntry(address: string, answer: unknown, options: TransparencyOptions): Promise<EntryCheck> {
  const read = readCheckedEntry(answer);
  if (!read.ok) return read;
  const { entry } = read;
  if (entry.address !== address) return refused("wrong-address", "directory entry is for another address");
  switch (signingKeyProblem(fromHex(entry.signingPublicKey))) {
    case "small-order":
      return refused("bad-key", "signing key is of small order");
    case "not-a-point":
    case "not-32-bytes":
      return refused("bad-key", "signing key is not a valid point");
  }
  const { proof } = entry;
  const leafHash = entryLeafHash(entry);
  if (toHex(leafHash) !== proof.merkleLeafHash) return refused("bad-proof", "leaf hash does not match the entry");
  const head = proof.signedTreeHead;
  if (proof.treeSize !== head.treeSize || proof.rootHash !== head.rootHash) {
    return refused("bad-proof", "inclusion proof is not for the signed tree head");
  }
  if (!verifyStrictInclusionProof(proof.leafIndex, head.treeSize, leafHash, proof.hashes, head.rootHash)) {
    return refused("bad-proof", "inclusion proof does not verify");
  }
  // Logged or not, a binding its owner did not sign is the directory's word alone.
  if (!ownerSignatureVerifies(entry, leafHash, options.verified)) {
    return refused("not-signed-by-owner", "directory entry is not signed by its owner");
  }
  const headCheck = await acceptSignedHead(head, options, "directory");
  return headCheck.ok ? { ok: true, entry, head } : headCheck;
}

// For heads that come on their own: the directory's current head, and the
// heads other users' mail carries.
export async function reconcileTreeHead(answer: unknown, options: TransparencyOptions, source: HeadSource): Promise<TreeHeadCheck> {
  const read = readSignedTreeHead(answer);
  return read.ok ? acceptSignedHead(read.head, options, source) : read;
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

async function acceptSignedHead(head: SignedTreeHead, options: TransparencyOptions, source: HeadSource): Promise<TreeHeadCheck> {
  const directoryKey = options.directoryKey ?? directoryPublicKey;
  if (!isThePinnedHead(head, options.pins) && !headSignatureVerifies(head, directoryKey, options.verified)) {
    return refused("bad-signature", "tree head signature does not verify");
  }
  const auditedAt = checkWitnesses(head, { mailDomain, directoryKey, policy: options.witnessPolicy ?? witnessPolicy, verified: options.verified });
  if (typeof auditedAt !== "number") return auditedAt;
  const stale = source === "directory" ? freshnessFailure(head, auditedAt, (options.now ?? Date.now)()) : null;
  if (stale !== null) return stale;
  const failure = await reconcileWithPin(head, options.pins, options.fetchConsistency ?? fetchConsistencyProof, options);
  return failure ?? { ok: true, head };
}

function ownerSignatureVerifies(entry: CheckedDirectoryEntry, leafHash: Uint8Array, verified: VerifiedHeads | undefined): boolean {
  if (verified?.ownerSignatureVerified(leafHash)) return true;
  if (!verifyEd25519(fromHex(entry.signingPublicKey), unsignedLeafBytes(entry), fromHex(entry.signature))) return false;
  verified?.rememberOwnerSignature(leafHash);
  return true;
}

function headSignatureVerifies(head: SignedTreeHead, key: Uint8Array | string, verified: VerifiedHeads | undefined): boolean {
  if (verified?.signatureVerified(head, key)) return true;
  if (!verifyTreeHead(head, key)) return false;
  verified?.rememberSignature(head, key);
  return true;
}

// Moves the pin only forward and only along a verified consistency proof. A
// signed head of the pin's size with another root proves two histories: both
// heads are kept and the mailbox is held from then on. A head the directory's
// own proof cannot join to the pin comes back with both heads as evidence. A
// proof that does not arrive leaves the pin where it is and the head unused.
async function reconcileWithPin(
  head: SignedTreeHead,
  pins: TreeHeadPins,
  fetchConsistency: ConsistencyFetcher,
  { verified, historyProof }: TransparencyOptions,
): Promise<Refused | null> {
  for (;;) {
    const held = heldFailure(pins);
    if (held !== null) return held;
    const pinned = pins.pinned();
    if (pinned === null) {
      // The empty tree constrains nothing later, so it is never pinned.
      if (head.treeSize > 0) pins.pin(head);
      return null;
    }
    if (head.treeSize === pinned.treeSize) {
      if (head.rootHash === pinned.rootHash) return null;
      const evidence = { pinned, conflicting: head };
      pins.keepForkEvidence(evidence);
      return refused("two-histories", TWO_HISTORIES, evidence);
    }
    const [older, newer] = head.treeSize < pinned.treeSize ? [head, pinned] : [pinned, head];
    if (!verified?.consistencyProven(older, newer)) {
      if (historyProof !== undefined && !historyProof.mayAsk()) {
        return refused("consistency-unavailable", CONSISTENCY_UNAVAILABLE + "waiting before asking the directory again");
      }
      let path: string[];
      try {
        path = await fetchConsistency(older.treeSize, newer.treeSize);
      } catch (failure) {
        historyProof?.failed();
        const detail = failure instanceof Error ? failure.message : String(failure);
        return refused("consistency-unavailable", CONSISTENCY_UNAVAILABLE + detail);
      }
      historyProof?.arrived();
      if (!verifyConsistencyProof(older.treeSize, newer.treeSize, older.rootHash, newer.rootHash, path)) {
        return refused("inconsistent", "tree head is not consistent with the pinned head", { pinned, conflicting: head });
      }
      verified?.rememberConsistency(older, newer);
    }
    // Another check may have moved the pin while the proof was on its way.
    if (!sameTreeHead(pins.pinned(), pinned)) continue;
    if (newer === head) pins.pin(head);
    return null;
  }
}

// Two heads the directory signed, of different sizes, that its own proof
// cannot join are two histories as surely as two roots of one size: within a
// session both are kept as evidence and the mailbox is held. The evidence
// only comes once the head's signature has verified, and a failed check
// leaves the pin where the check found it.
function reportToSession<Check extends EntryCheck | TreeHeadCheck>(check: Check, trust: TrustSession): Check {
  if (!check.ok && check.code === "inconsistent" && check.evidence !== undefined) trust.pins.keepForkEvidence(check.evidence);
  trust.headsChecked(check.ok);
  return check;
}

// A lookup the directory answers goes through the binding check and is
// reported to the session; a directory that cannot be reached throws, as the
// directory client does.
export async function lookUpCheckedEntry(address: string, trust: TrustSession): Promise<EntryCheck> {
  const lookup = await lookUpEntry(address);
  return lookup.ok ? checkEntryAnswer(address, lookup.entry, trust) : lookup;
}

export async function checkEntryAnswer(address: string, answer: unknown, trust: TrustSession): Promise<EntryCheck> {
  return reportToSession(await checkDirectoryEntry(address, answer, sessionOptions(trust)), trust);
}

export async function reconcileHead(head: unknown, trust: TrustSession, source: HeadSource): Promise<TreeHeadCheck> {
  return reportToSession(await reconcileTreeHead(head, sessionOptions(trust), source), trust);
}

function sessionOptions({ pins, verified, historyProof }: TrustSession): TransparencyOptions {
  return { pins, verified, historyProof };
}
