// Signed tree heads: the directory's signed statement of its log's size and
// root at a moment. Screens trust a root only through one of these.
import { ed25519 } from "@noble/curves/ed25519.js";
import { type Bytes, concatBytes, fromHex, utf8Encode } from "./bytes";

export interface SignedTreeHead {
  treeSize: number;
  rootHash: string;
  // Milliseconds since the epoch.
  timestamp: number;
  signature: string;
}

const HEAD_LABEL = utf8Encode("hushbox tree head v1");
export const HASH_HEX = /^[0-9a-f]{64}$/;
const SIGNATURE_HEX = /^[0-9a-f]{128}$/;

export function isWireInteger(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0;
}

// The head as the directory signs it, or the reason it cannot be one.
export function readSignedTreeHead(value: unknown): SignedTreeHead | string {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return "tree head is malformed: not an object";
  const { treeSize, rootHash, timestamp, signature } = value as Record<string, unknown>;
  if (!isWireInteger(treeSize)) return "tree head is malformed: treeSize";
  if (typeof rootHash !== "string" || !HASH_HEX.test(rootHash)) return "tree head is malformed: rootHash";
  if (!isWireInteger(timestamp)) return "tree head is malformed: timestamp";
  if (signature === undefined) return "tree head is not signed";
  if (typeof signature !== "string" || !SIGNATURE_HEX.test(signature)) return "tree head is malformed: signature";
  return { treeSize, rootHash, timestamp, signature };
}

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
  if (typeof checked === "string") return false;
  const key = typeof publicKey === "string" ? (HASH_HEX.test(publicKey) ? fromHex(publicKey) : null) : publicKey;
  if (!(key instanceof Uint8Array) || key.length !== 32) return false;
  try {
    return ed25519.verify(fromHex(checked.signature), treeHeadSignedBytes(checked), key, { zip215: true });
  } catch {
    return false;
  }
}

export function sameTreeHead(a: SignedTreeHead | null, b: SignedTreeHead | null): boolean {
  return a === b || (a !== null && b !== null && a.treeSize === b.treeSize && a.rootHash === b.rootHash);
}
