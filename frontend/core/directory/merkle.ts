// RFC 9162 Merkle tree proofs: inclusion of a leaf in a tree, and
// consistency of a smaller tree with a larger one.
import { sha256 } from "@noble/hashes/sha2.js";
import { type Bytes, bytesEqual, concatBytes, fromHex } from "../bytes";
import {
  type DirectoryEntry,
  type HashInput,
  hashBytes,
  leafBytes,
  proofInteger,
  proofText,
  type SignedDirectoryLeaf,
} from "./wire";

const HASH_BYTES = 32;

// RFC 9162 leaf hash: SHA-256(0x00 || leaf bytes).
export function entryLeafHash(leaf: SignedDirectoryLeaf): Bytes {
  return sha256(concatBytes(Uint8Array.of(0x00), leafBytes(leaf)));
}

// RFC 9162 interior node: SHA-256(0x01 || left || right).
export function nodeHash(left: Uint8Array, right: Uint8Array): Bytes {
  return sha256(concatBytes(Uint8Array.of(0x01), left, right));
}

export function decomposeInclusionProof(
  leafIndex: number | bigint,
  treeSize: number | bigint,
): { inner: number; border: number } {
  const index = BigInt(leafIndex);
  const inner = (index ^ (BigInt(treeSize) - 1n)).toString(2).replace(/^0$/, "").length;
  const border = [...(index >> BigInt(inner)).toString(2)].filter((bit) => bit === "1").length;
  return { inner, border };
}

// The path is split in two: its inner part is chained by the bits of the
// index, its border part always from the right. Hash lengths are not checked.
export function verifyInclusionProof(
  leafIndex: number | bigint,
  treeSize: number | bigint,
  leafHash: Uint8Array,
  path: Uint8Array[],
  rootHash: Uint8Array,
): boolean {
  const index = toExactInteger(leafIndex);
  const size = toExactInteger(treeSize);
  if (index === null || size === null || index < 0n || index >= size) return false;
  const { inner, border } = decomposeInclusionProof(index, size);
  if (path.length !== inner + border) return false;
  let hash: Uint8Array = leafHash;
  path.forEach((sibling, i) => {
    const siblingOnTheRight = i < inner && ((index >> BigInt(i)) & 1n) === 0n;
    hash = siblingOnTheRight ? nodeHash(hash, sibling) : nodeHash(sibling, hash);
  });
  return bytesEqual(hash, rootHash);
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

function exactHash(value: HashInput): Bytes | null {
  const bytes = hashBytes(value);
  return bytes?.length === HASH_BYTES ? bytes : null;
}

function isPowerOfTwo(value: bigint): boolean {
  return (value & (value - 1n)) === 0n;
}

// RFC 9162 section 2.1.4.2. A proof from the empty tree proves nothing and is
// refused; equal sizes need an empty path and byte-equal roots; otherwise
// every hash the chain uses must be 32 bytes. Bad input of any kind is false.
export function verifyConsistencyProof(
  size1: number | bigint,
  size2: number | bigint,
  root1: HashInput,
  root2: HashInput,
  path: HashInput[],
): boolean {
  const first = toExactInteger(size1);
  const second = toExactInteger(size2);
  const firstRoot = hashBytes(root1);
  const secondRoot = hashBytes(root2);
  if (first === null || second === null || first <= 0n || second < first) return false;
  if (firstRoot === null || secondRoot === null || !Array.isArray(path)) return false;
  if (first === second) return path.length === 0 && bytesEqual(firstRoot, secondRoot);
  const proof = path.map(hashBytes);
  const chain = isPowerOfTwo(first) ? [firstRoot, ...proof] : proof;
  if (chain.length === 0) return false;
  if ([firstRoot, secondRoot, ...chain].some((hash) => hash?.length !== HASH_BYTES)) return false;
  const [seed, ...rest] = chain as Uint8Array[];
  let firstNode = first - 1n;
  let secondNode = second - 1n;
  while ((firstNode & 1n) === 1n) {
    firstNode >>= 1n;
    secondNode >>= 1n;
  }
  let firstHash = seed;
  let secondHash = seed;
  for (const sibling of rest) {
    if (secondNode === 0n) return false;
    if ((firstNode & 1n) === 1n || firstNode === secondNode) {
      firstHash = nodeHash(sibling, firstHash);
      secondHash = nodeHash(sibling, secondHash);
      while ((firstNode & 1n) === 0n && firstNode !== 0n) {
        firstNode >>= 1n;
        secondNode >>= 1n;
      }
    } else {
      secondHash = nodeHash(secondHash, sibling);
    }
    firstNode >>= 1n;
    secondNode >>= 1n;
  }
  return secondNode === 0n && bytesEqual(firstHash, firstRoot) && bytesEqual(secondHash, secondRoot);
}

function toExactInteger(value: unknown): bigint | null {
  if (typeof value === "bigint") return value;
  return typeof value === "number" && Number.isInteger(value) ? BigInt(value) : null;
}

// Whether the entry's own proof joins its leaf hash to its root. A proof
// that cannot be read throws; hexadecimal that does not decode cleanly gives
// wrong bytes, and so false.
export function verifyEntryProof(entry: DirectoryEntry): boolean {
  const proof: unknown = (entry as { proof?: unknown } | null)?.proof;
  if (typeof proof !== "object" || proof === null) throw new Error("unreadable inclusion proof: proof");
  const { leafIndex, treeSize, merkleLeafHash, hashes, rootHash } = proof as Record<string, unknown>;
  return verifyInclusionProof(
    proofInteger("leafIndex", leafIndex),
    proofInteger("treeSize", treeSize),
    fromHex(proofText("merkleLeafHash", merkleLeafHash)),
    proofPath(hashes),
    fromHex(proofText("rootHash", rootHash)),
  );
}

function proofPath(hashes: unknown): Bytes[] {
  if (!Array.isArray(hashes)) throw new Error("unreadable inclusion proof: hashes");
  return hashes.map((hash) => fromHex(proofText("hashes", hash)));
}
