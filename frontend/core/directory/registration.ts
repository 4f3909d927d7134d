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
import { entryUrl, fetchConsistencyProof, lookUpEntry } from "./client";
import type { TrustFailureCode } from "./failure";
import { localTreeHeadPins, type TreeHeadPins } from "./pins";
import { checkDirectoryEntry, type TransparencyOptions } from "./trust";
import { type CheckedDirectoryEntry, type SignedDirectoryLeaf, unsignedLeafBytes } from "./wire";

// The leaf a registration asks the directory to log for this bundle, signed
// by the bundle's signing key: the proof of possession that the log keeps.
// With dayKeys the leaf says the identity publishes a ratchet key per day.
// An identity that keeps day keys says so in its leaf: senders then seal to
// its key of the day, never to the logged one.
export function registrationLeaf(address: string, bundle: KeyBundle): SignedDirectoryLeaf {
  const leaf = {
    address,
    signingPublicKey: toHex(bundle.signing.publicKey),
    ratchetPublicKey: toHex(bundle.ratchet.publicKey),
    ratchetEpoch: bundle.ratchetEpoch,
    ...(bundle.dayKeys ? { dayKeys: true as const } : {}),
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
    ...(leaf.dayKeys === true ? { dayKeys: true } : {}),
    signature: leaf.signature,
    nonce,
  });
}

export interface RegistrationOptions {
  baseUrl?: string;
  // The new identity's own pins: its registration answer is its first head.
  pins?: TreeHeadPins;
  directoryKey?: Uint8Array | string;
  // Told once the directory has logged the entry but its witnesses have not
  // cosigned it yet; the registration then confirms the entry by lookups.
  onAwaitingWitness?: () => void;
  // How the confirmation waits between lookups.
  sleep?: (ms: number) => Promise<void>;
}

const ACCEPTED = 202;
const CONFLICT = 409;

// Lookups after a registration the witnesses have not cosigned yet: the
// first after 2 s, each wait twice the one before up to a minute, about ten
// minutes in all. A witness away longer leaves the screen's "try again",
// which finds the entry by the directory's 409.
export const CONFIRMATION_WAITS_MS = [2, 4, 8, 16, 32, 60, 60, 60, 60, 60, 60, 60, 60, 60].map((seconds) => seconds * 1000);
export const NOT_CONFIRMED = "registration not confirmed: the directory's witnesses have not cosigned the entry yet";

const realSleep = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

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
// other and must hold exactly these keys and this signature. A directory
// whose witnesses have not cosigned yet answers 202, and the entry is then
// confirmed by looking the address up; a 409 is no failure when the address
// already holds these very keys.
export async function registerKeys(
  address: string,
  bundle: KeyBundle,
  { baseUrl = directoryBaseUrl, pins = localTreeHeadPins(address), directoryKey, onAwaitingWitness, sleep = realSleep }: RegistrationOptions = {},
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
  const trust: TransparencyOptions = { pins, directoryKey, fetchConsistency: (from, to) => fetchConsistencyProof(from, to, baseUrl) };
  const confirmation = { address, leaf, baseUrl, trust };
  if (response.status === ACCEPTED) {
    onAwaitingWitness?.();
    return confirmRegistration(confirmation, sleep);
  }
  const refusal = new Error("registration failed: " + response.status + " " + JSON.stringify(errorBody));
  // The address is taken, maybe by this very bundle in an earlier attempt.
  if (response.status === CONFLICT) {
    const earlier = await lookUpOwnEntry(confirmation).catch(() => null);
    if (earlier === null) throw refusal;
    return earlier;
  }
  if (!response.ok) throw refusal;
  return ownEntry(await checkDirectoryEntry(address, await response.json(), trust), leaf);
}

interface Confirmation {
  address: string;
  leaf: ReturnType<typeof registrationLeaf>;
  baseUrl: string;
  trust: TransparencyOptions;
}

function ownEntry(check: Awaited<ReturnType<typeof checkDirectoryEntry>>, leaf: Confirmation["leaf"]): CheckedDirectoryEntry {
  if (!check.ok) throw new Error(check.detail);
  const { entry } = check;
  if (entry.signingPublicKey !== leaf.signingPublicKey || entry.ratchetPublicKey !== leaf.ratchetPublicKey || entry.ratchetEpoch !== leaf.ratchetEpoch) {
    throw new Error("directory entry does not hold the registered keys");
  }
  if (entry.signature !== leaf.signature) throw new Error("directory entry does not hold the registered signature");
  return entry;
}

// Refusals that a later lookup may not repeat: the entry is not served yet,
// its head not yet cosigned, or the directory could not be asked.
const NOT_YET: ReadonlySet<TrustFailureCode> = new Set(["absent", "not-witnessed", "consistency-unavailable"]);

// The entry the directory now serves for the address, when the binding check
// accepts it and it holds exactly these keys; null while it may yet come. An
// entry the check refuses, or one holding other keys, throws.
async function lookUpOwnEntry({ address, leaf, baseUrl, trust }: Confirmation): Promise<CheckedDirectoryEntry | null> {
  let answer: unknown;
  try {
    const lookup = await lookUpEntry(address, baseUrl);
    if (!lookup.ok) return null;
    answer = lookup.entry;
  } catch {
    return null;
  }
  const check = await checkDirectoryEntry(address, answer, trust);
  return !check.ok && NOT_YET.has(check.code) ? null : ownEntry(check, leaf);
}

// Lookups are answered against the newest head the witnesses cosigned, so
// the entry shows once they have.
async function confirmRegistration(confirmation: Confirmation, sleep: (ms: number) => Promise<void>): Promise<CheckedDirectoryEntry> {
  for (const wait of CONFIRMATION_WAITS_MS) {
    await sleep(wait);
    const entry = await lookUpOwnEntry(confirmation);
    if (entry !== null) return entry;
  }
  throw new Error(NOT_CONFIRMED);
}
