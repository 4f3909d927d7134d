// Signed tree heads: the directory's signed statement of its log's size and
// root at a moment. Screens trust a root only through one of these.
import { type Bytes, concatBytes, fromHex, utf8Encode } from "../bytes";
import { verifyEd25519 } from "../crypto/ed25519";
import { hashBytes, readSignedTreeHead } from "./wire";

export interface SignedTreeHead {
  treeSize: number;
  rootHash: string;
  // Milliseconds since the epoch.
  timestamp: number;
  signature: string;
  // The same head as the directory's checkpoint note, with the cosignatures
  // it had collected; absent where the directory sent none.
  checkpoint?: string;
}

const HEAD_LABEL = utf8Encode("hushbox tree head v1");
const KEY_BYTES = 32;

// The label, the size as 8 bytes big-endian, the 32 root bytes and the
// timestamp as 8 bytes big-endian.
export function treeHeadSignedBytes(head: Pick<SignedTreeHead, "treeSize" | "rootHash" | "timestamp">): Bytes {
  const numbers = new DataView(new ArrayBuffer(16));
  numbers.setBigUint64(0, BigInt(head.treeSize));
  numbers.setBigUint64(8, BigInt(head.timestamp));
  return concatBytes(
    HEAD_LABEL,
    new Uint8Array(numbers.buffer, 0, 8),
    fromHex(head.rootHash),
    new Uint8Array(numbers.buffer, 8, 8),
  );
}

// The directory key as bytes or as its 64 lower-case hexadecimal digits.
// Never fails: a head of the wrong shape or a key that is no key is false.
export function verifyTreeHead(head: SignedTreeHead, publicKey: Uint8Array | string): boolean {
  const checked = readSignedTreeHead(head);
  if (!checked.ok) return false;
  const key = hashBytes(publicKey);
  if (key === null || key.length !== KEY_BYTES) return false;
  try {
    return verifyEd25519(key, treeHeadSignedBytes(checked.head), fromHex(checked.head.signature));
  } catch {
    return false;
  }
}

// Only the head's own members, in the wire's order: whatever else came with it stays behind.
export function treeHeadRecord({ treeSize, rootHash, timestamp, signature, checkpoint }: SignedTreeHead): SignedTreeHead {
  const signed = { treeSize, rootHash, timestamp, signature };
  return checkpoint === undefined ? signed : { ...signed, checkpoint };
}

export function sameTreeHead(a: SignedTreeHead | null, b: SignedTreeHead | null): boolean {
  return a === b || (a !== null && b !== null && a.treeSize === b.treeSize && a.rootHash === b.rootHash);
}
