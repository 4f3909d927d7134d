// Client of the key directory, reached directly over HTTPS (never through
// Tor), and the local check of the inclusion proofs it answers with.
import { sha256 } from "@noble/hashes/sha2.js";
import { type Bytes, bytesEqual, concatBytes, fromHex } from "./bytes";
import { directoryBaseUrl } from "./settings";

export interface InclusionProof {
  leafIndex: number | string;
  treeSize: number | string;
  merkleLeafHash: string;
  hashes: string[];
  rootHash: string;
}

export interface DirectoryEntry {
  signingPublicKey: string;
  ratchetPublicKey: string;
  proof: InclusionProof;
}

function entryUrl(baseUrl: string, address: string): string {
  return baseUrl + "/v1/directory/" + encodeURIComponent(address);
}

export async function addressExists(address: string, baseUrl: string = directoryBaseUrl): Promise<boolean> {
  const response = await fetch(entryUrl(baseUrl, address) + "/exists");
  if (!response.ok) throw new Error("exists check failed: " + response.status);
  const body: unknown = await response.json();
  return Boolean((body as { exists?: unknown } | null)?.exists);
}

export async function registerKeys(
  address: string,
  signingPublicKeyHex: string,
  ratchetPublicKeyHex: string,
  ratchetEpoch: number,
  baseUrl: string = directoryBaseUrl,
): Promise<unknown> {
  const response = await fetch(entryUrl(baseUrl, address), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({
      signingPublicKey: signingPublicKeyHex,
      ratchetPublicKey: ratchetPublicKeyHex,
      ratchetEpoch,
    }),
  });
  if (!response.ok) {
    const errorBody: unknown = await response.json().catch(() => ({}));
    throw new Error("registration failed: " + response.status + " " + JSON.stringify(errorBody));
  }
  return response.json();
}

export async function fetchDirectoryEntry(
  address: string,
  baseUrl: string = directoryBaseUrl,
): Promise<DirectoryEntry> {
  const response = await fetch(entryUrl(baseUrl, address));
  if (!response.ok) throw new Error("fetch failed: " + response.status);
  return readDirectoryEntry(await response.json());
}

// Screens show the keys and the proof's position, so an answer without them
// is refused here as one that cannot be read; the proof's hashes are left to
// verifyEntryProof. Further members pass unchanged.
function readDirectoryEntry(answer: unknown): DirectoryEntry {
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

function isJsonObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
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

function toExactInteger(value: number | bigint): bigint | null {
  if (typeof value === "bigint") return value;
  return Number.isInteger(value) ? BigInt(value) : null;
}

function proofInteger(member: string, value: unknown): bigint {
  if (typeof value === "number" && Number.isInteger(value)) return BigInt(value);
  if (typeof value === "string" && /^[0-9]+$/.test(value)) return BigInt(value);
  throw new Error("unreadable inclusion proof: " + member);
}

function proofText(member: string, value: unknown): string {
  if (typeof value !== "string") throw new Error("unreadable inclusion proof: " + member);
  return value;
}

function proofPath(hashes: unknown): Bytes[] {
  if (!Array.isArray(hashes)) throw new Error("unreadable inclusion proof: hashes");
  return hashes.map((hash) => fromHex(proofText("hashes", hash)));
}
