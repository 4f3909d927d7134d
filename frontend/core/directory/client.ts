// Client of the key directory and the local check of the inclusion proofs it
// answers with. An https directory is reached directly; one published as an
// onion service only through Tor, so a lookup never tells it who asks.
import { type Bytes, fromHex, sha256Concat, toHex } from "./bytes";
import { signEd25519 } from "./envelope";
import type { KeyBundle } from "./keys";
import { verifyInclusionProof } from "./merkle";
import { powDifficulty } from "./pow";
import { solveChallengeProofOfWork } from "./powSolver";
import { askedPrice, sendPaid } from "./pricedRequest";
import { onionAwareFetch } from "./fetch";
import { directoryBaseUrl } from "./settings";
import { DIRECTORY_TIMEOUT_MS } from "./timeLimits";
import {
  type CheckedDirectoryEntry,
  checkDirectoryEntry,
  entryLeafBytes,
  fetchConsistencyProof,
  localTreeHeadPins,
  type TreeHeadPins,
} from "./transparency";

export { decomposeInclusionProof, nodeHash, verifyInclusionProof } from "./merkle";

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
  const response = await onionAwareFetch(entryUrl(baseUrl, address) + "/exists", {
    timeLimit: { ms: DIRECTORY_TIMEOUT_MS, failure: "exists check failed: timed out" },
  });
  if (!response.ok) throw new Error("exists check failed: " + response.status);
  const body: unknown = await response.json();
  return Boolean((body as { exists?: unknown } | null)?.exists);
}

// The leaf a registration asks the directory to log for this bundle.
export function registrationLeaf(address: string, bundle: KeyBundle) {
  return {
    address,
    signingPublicKey: toHex(bundle.signing.publicKey),
    ratchetPublicKey: toHex(bundle.ratchet.publicKey),
    ratchetEpoch: bundle.ratchetEpoch,
  };
}

// The registration's body: the leaf's keys, the signing key's signature of the
// canonical leaf (proof of possession) and the proof of work's nonce.
export function registrationBody(leaf: ReturnType<typeof registrationLeaf>, bundle: KeyBundle, nonce: string): string {
  return JSON.stringify({
    signingPublicKey: leaf.signingPublicKey,
    ratchetPublicKey: leaf.ratchetPublicKey,
    ratchetEpoch: leaf.ratchetEpoch,
    signature: toHex(signEd25519(bundle.signing.secretKey, entryLeafBytes(leaf))),
    nonce,
  });
}

export interface RegistrationOptions {
  baseUrl?: string;
  // The new identity's own pins: its registration answer is its first head.
  pins?: TreeHeadPins;
  directoryKey?: Uint8Array | string;
}

// The most work a registration pays: about 16 million hashes, some seconds on
// the page's solver. A directory asking more is refused rather than obeyed, so
// no answer can keep the page searching for hours.
export const MAX_REGISTRATION_BITS = 24;

function registrationBits(value: unknown): number | null {
  return typeof value === "number" && Number.isInteger(value) && value >= powDifficulty && value <= MAX_REGISTRATION_BITS
    ? value
    : null;
}

// The directory's current price of a registration. It rises while names are
// claimed fast; a directory that does not say is paid the base difficulty,
// and its refusal names the price if that was too little.
export async function registrationDifficulty(baseUrl: string = directoryBaseUrl): Promise<number> {
  const timeLimit = { ms: DIRECTORY_TIMEOUT_MS, failure: "difficulty check failed: timed out" };
  const asked = await askedPrice(baseUrl + "/v1/directory/difficulty", timeLimit, registrationBits).catch(() => null);
  return asked ?? powDifficulty;
}

// Signs the canonical leaf with the new signing key, proving possession, and
// pays the directory's proof of work over the leaf at the price it announces;
// when the price rose meanwhile, the refusal names the new one and it is paid
// once more. The answer is the new entry: it is checked like any other and
// must hold exactly these keys.
export async function registerKeys(
  address: string,
  bundle: KeyBundle,
  { baseUrl = directoryBaseUrl, pins = localTreeHeadPins(address), directoryKey }: RegistrationOptions = {},
): Promise<CheckedDirectoryEntry> {
  const leaf = registrationLeaf(address, bundle);
  const challenge = await sha256Concat(entryLeafBytes(leaf));
  const { response, errorBody } = await sendPaid(await registrationDifficulty(baseUrl), registrationBits, async (bits) =>
    onionAwareFetch(entryUrl(baseUrl, address), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: registrationBody(leaf, bundle, await solveChallengeProofOfWork(challenge, bits)),
      timeLimit: { ms: DIRECTORY_TIMEOUT_MS, failure: "registration failed: timed out" },
    }),
  );
  if (!response.ok) {
    throw new Error("registration failed: " + response.status + " " + JSON.stringify(errorBody));
  }
  const check = await checkDirectoryEntry(address, await response.json(), {
    pins,
    directoryKey,
    fetchConsistency: (from, to) => fetchConsistencyProof(from, to, baseUrl),
  });
  if (!check.ok) throw new Error(check.reason);
  const { entry } = check;
  if (entry.signingPublicKey !== leaf.signingPublicKey || entry.ratchetPublicKey !== leaf.ratchetPublicKey || entry.ratchetEpoch !== leaf.ratchetEpoch) {
    throw new Error("directory entry does not hold the registered keys");
  }
  return entry;
}

export async function fetchDirectoryEntry(
  address: string,
  baseUrl: string = directoryBaseUrl,
): Promise<DirectoryEntry> {
  const response = await onionAwareFetch(entryUrl(baseUrl, address), {
    timeLimit: { ms: DIRECTORY_TIMEOUT_MS, failure: "fetch failed: timed out" },
  });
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
