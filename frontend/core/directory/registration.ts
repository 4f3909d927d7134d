// Publishing an identity's keys in the directory: the leaf, its proof of
// possession and the proof of work the directory asks, and the check that
// the answer holds exactly these keys.
import { sha256Concat, toHex } from "../bytes";
import { signEd25519 } from "../crypto/ed25519";
import type { KeyBundle } from "../keys";
import { powDifficulty } from "../pow/pow";
import { solve } from "../pow/powSolver";
import { askedPrice, sendPaid } from "../pricedRequest";
import { onionAwareFetch } from "../fetch";
import { directoryBaseUrl } from "../settings";
import { DIRECTORY_TIMEOUT_MS } from "../timeLimits";
import { entryUrl, fetchConsistencyProof } from "./client";
import { localTreeHeadPins, type TreeHeadPins } from "./pins";
import { checkDirectoryEntry } from "./trust";
import { type CheckedDirectoryEntry, type SignedDirectoryLeaf, unsignedLeafBytes } from "./wire";

// The leaf a registration asks the directory to log for this bundle, signed
// by the bundle's signing key: the proof of possession that the log keeps.
export function registrationLeaf(address: string, bundle: KeyBundle): SignedDirectoryLeaf {
  const leaf = {
    address,
    signingPublicKey: toHex(bundle.signing.publicKey),
    ratchetPublicKey: toHex(bundle.ratchet.publicKey),
    ratchetEpoch: bundle.ratchetEpoch,
  };
  return { ...leaf, signature: toHex(signEd25519(bundle.signing.secretKey, unsignedLeafBytes(leaf))) };
}

// The registration's body: the leaf's keys, its signature and the proof of
// work's nonce.
export function registrationBody(leaf: SignedDirectoryLeaf, nonce: string): string {
  return JSON.stringify({
    signingPublicKey: leaf.signingPublicKey,
    ratchetPublicKey: leaf.ratchetPublicKey,
    ratchetEpoch: leaf.ratchetEpoch,
    signature: leaf.signature,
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

// Signs the unsigned leaf with the new signing key, proving possession, and
// pays the directory's proof of work over those bytes at the price it
// announces; when the price rose meanwhile, the refusal names the new one and
// it is paid once more. The answer is the new entry: it is checked like any
// other and must hold exactly these keys and this signature.
export async function registerKeys(
  address: string,
  bundle: KeyBundle,
  { baseUrl = directoryBaseUrl, pins = localTreeHeadPins(address), directoryKey }: RegistrationOptions = {},
): Promise<CheckedDirectoryEntry> {
  const leaf = registrationLeaf(address, bundle);
  const challenge = await sha256Concat(unsignedLeafBytes(leaf));
  const { response, errorBody } = await sendPaid(await registrationDifficulty(baseUrl), registrationBits, async (bits) =>
    onionAwareFetch(entryUrl(baseUrl, address), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: registrationBody(leaf, await solve({ challenge, difficulty: bits })),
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
  if (!check.ok) throw new Error(check.detail);
  const { entry } = check;
  if (entry.signingPublicKey !== leaf.signingPublicKey || entry.ratchetPublicKey !== leaf.ratchetPublicKey || entry.ratchetEpoch !== leaf.ratchetEpoch) {
    throw new Error("directory entry does not hold the registered keys");
  }
  if (entry.signature !== leaf.signature) throw new Error("directory entry does not hold the registered signature");
  return entry;
}
