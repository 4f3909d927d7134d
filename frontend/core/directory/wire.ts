// Readers of what the directory sends: entries, their proofs and signed tree
// heads, and the front end's one reader of a hash on the wire. Everything
// here is outside input, so each reader checks every member it passes on.
import { type Bytes, utf8Encode } from "../bytes";
import { refused, type Refused } from "./failure";
import type { SignedTreeHead } from "./treeHead";

export interface InclusionProof {
  leafIndex: number | string;
  treeSize: number | string;
  merkleLeafHash: string;
  hashes: string[];
  rootHash: string;
}

// An entry as the directory client hands it on: keys and the proof's
// position read, the proof's hashes left to verifyEntryProof.
export interface DirectoryEntry {
  signingPublicKey: string;
  ratchetPublicKey: string;
  proof: InclusionProof;
}

// What the owner signs and the registration's proof of work covers.
export interface DirectoryLeaf {
  address: string;
  signingPublicKey: string;
  ratchetPublicKey: string;
  ratchetEpoch: number;
  // The identity publishes a ratchet key per day; identities of the older kind
  // leave it out (false is no form of it).
  dayKeys?: true;
}

// The leaf as logged: with the owner's signature of its unsigned bytes.
export interface SignedDirectoryLeaf extends DirectoryLeaf {
  signature: string;
}

export interface CheckedDirectoryEntry extends SignedDirectoryLeaf {
  proof: {
    leafIndex: number;
    treeSize: number;
    merkleLeafHash: string;
    hashes: string[];
    rootHash: string;
    signedTreeHead: SignedTreeHead;
  };
}

const HASH_HEX = /^[0-9a-f]{64}$/;
const SIGNATURE_HEX = /^[0-9a-f]{128}$/;
const LOWER_HEX = /^(?:[0-9a-f]{2})*$/;
// A checkpoint is a few lines and a signature line per cosigner: far below this.
export const MAX_CHECKPOINT_BYTES = 16 * 1024;

// A hash given as bytes, or as the wire's lower-case hexadecimal.
export type HashInput = Uint8Array | string;

// The bytes of a hash of any length, or null for anything that is not one.
export function hashBytes(value: unknown): Bytes | null {
  if (value instanceof Uint8Array) return new Uint8Array(value);
  if (typeof value !== "string" || !LOWER_HEX.test(value)) return null;
  return Uint8Array.from(value.match(/../g) ?? [], (pair) => Number.parseInt(pair, 16));
}

// 32 bytes as the wire's 64 lower-case hexadecimal digits: a hash, or a key.
export function isHash(value: unknown): value is string {
  return typeof value === "string" && HASH_HEX.test(value);
}

function isWireInteger(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0;
}

function isJsonObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function unsignedLeafText(leaf: DirectoryLeaf): string {
  return (
    `{"address":${JSON.stringify(leaf.address)},"signingPublicKey":${JSON.stringify(leaf.signingPublicKey)},` +
    `"ratchetPublicKey":${JSON.stringify(leaf.ratchetPublicKey)},"ratchetEpoch":${leaf.ratchetEpoch}` +
    (leaf.dayKeys === true ? `,"dayKeys":true}` : "}")
  );
}

// The unsigned leaf: compact JSON with exactly these members in this order,
// "dayKeys":true after the epoch for an identity that publishes day keys.
// Every member is validated ASCII that JSON never escapes.
export function unsignedLeafBytes(leaf: DirectoryLeaf): Bytes {
  return utf8Encode(unsignedLeafText(leaf));
}

// The canonical leaf the log holds: the unsigned one with the owner's
// signature as its last member.
export function leafBytes(leaf: SignedDirectoryLeaf): Bytes {
  return utf8Encode(unsignedLeafText(leaf).slice(0, -1) + `,"signature":${JSON.stringify(leaf.signature)}}`);
}

// The head as the directory signs it, or why it cannot be one.
export function readSignedTreeHead(value: unknown): { ok: true; head: SignedTreeHead } | Refused {
  if (!isJsonObject(value)) return refused("malformed-head", "tree head is malformed: not an object");
  const { treeSize, rootHash, timestamp, signature, checkpoint } = value;
  if (!isWireInteger(treeSize)) return refused("malformed-head", "tree head is malformed: treeSize");
  if (!isHash(rootHash)) return refused("malformed-head", "tree head is malformed: rootHash");
  if (!isWireInteger(timestamp)) return refused("malformed-head", "tree head is malformed: timestamp");
  if (signature === undefined) return refused("unsigned-head", "tree head is not signed");
  if (typeof signature !== "string" || !SIGNATURE_HEX.test(signature)) return refused("malformed-head", "tree head is malformed: signature");
  if (checkpoint === undefined) return { ok: true, head: { treeSize, rootHash, timestamp, signature } };
  if (!isCheckpointText(checkpoint)) return refused("malformed-head", "tree head is malformed: checkpoint");
  return { ok: true, head: { treeSize, rootHash, timestamp, signature, checkpoint } };
}

// Bounded before it is encoded, so a huge text is never copied to be measured.
function isCheckpointText(value: unknown): value is string {
  return typeof value === "string" && value.length > 0 && value.length <= MAX_CHECKPOINT_BYTES && utf8Encode(value).length <= MAX_CHECKPOINT_BYTES;
}

function unreadableEntry(member: string): Refused {
  return refused("unreadable", "directory entry is malformed: " + member);
}

// The entry the binding check works on, every member read strictly.
export function readCheckedEntry(answer: unknown): { ok: true; entry: CheckedDirectoryEntry } | Refused {
  if (!isJsonObject(answer)) return unreadableEntry("not an object");
  const { address, signingPublicKey, ratchetPublicKey, ratchetEpoch, dayKeys, signature, proof } = answer;
  if (typeof address !== "string") return unreadableEntry("address");
  if (!isHash(signingPublicKey)) return unreadableEntry("signingPublicKey");
  if (!isHash(ratchetPublicKey)) return unreadableEntry("ratchetPublicKey");
  if (!isWireInteger(ratchetEpoch)) return unreadableEntry("ratchetEpoch");
  if (dayKeys !== undefined && dayKeys !== true) return unreadableEntry("dayKeys");
  if (typeof signature !== "string" || !SIGNATURE_HEX.test(signature)) return unreadableEntry("signature");
  if (!isJsonObject(proof)) return unreadableEntry("proof");
  const { leafIndex, treeSize, merkleLeafHash, hashes, rootHash, signedTreeHead } = proof;
  if (!isWireInteger(leafIndex)) return unreadableEntry("proof.leafIndex");
  if (!isWireInteger(treeSize)) return unreadableEntry("proof.treeSize");
  if (!isHash(merkleLeafHash)) return unreadableEntry("proof.merkleLeafHash");
  if (!Array.isArray(hashes) || !hashes.every(isHash)) return unreadableEntry("proof.hashes");
  if (!isHash(rootHash)) return unreadableEntry("proof.rootHash");
  if (signedTreeHead === undefined) return refused("unsigned-head", "directory entry has no signed tree head");
  const head = readSignedTreeHead(signedTreeHead);
  if (!head.ok) return head;
  return {
    ok: true,
    entry: {
      address,
      signingPublicKey,
      ratchetPublicKey,
      ratchetEpoch,
      ...(dayKeys === true ? { dayKeys } : {}),
      signature,
      proof: { leafIndex, treeSize, merkleLeafHash, hashes, rootHash, signedTreeHead: head.head },
    },
  };
}

// Screens show the keys and the proof's position, so an answer without them
// is refused here as one that cannot be read; the proof's hashes are left to
// verifyEntryProof. Further members pass unchanged.
export function readDirectoryEntry(answer: unknown): DirectoryEntry {
  if (!isJsonObject(answer)) throw new Error("unreadable directory entry: not an object");
  for (const member of ["signingPublicKey", "ratchetPublicKey"]) {
    if (typeof answer[member] !== "string") throw new Error("unreadable directory entry: " + member);
  }
  const proof = answer.proof;
  if (!isJsonObject(proof)) throw new Error("unreadable directory entry: proof");
  for (const member of ["leafIndex", "treeSize"]) {
    const value = proof[member];
    if (typeof value !== "number" && typeof value !== "string") {
      throw new Error("unreadable directory entry: proof " + member);
    }
  }
  return answer as unknown as DirectoryEntry;
}

// The members of an inclusion proof as verifyEntryProof takes them: a
// member that cannot be read throws.
export function proofInteger(member: string, value: unknown): bigint {
  if (typeof value === "number" && Number.isInteger(value)) return BigInt(value);
  if (typeof value === "string" && /^[0-9]+$/.test(value)) return BigInt(value);
  throw new Error("unreadable inclusion proof: " + member);
}

export function proofText(member: string, value: unknown): string {
  if (typeof value !== "string") throw new Error("unreadable inclusion proof: " + member);
  return value;
}
