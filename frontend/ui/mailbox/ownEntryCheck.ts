// Self-monitoring: the directory must hold this vault's own keys for this
// address, behind the binding check. An entry with other keys, or none at
// all, means someone else may be receiving this user's mail.
import { toHex } from "../../core/bytes";
import { lookUpEntry } from "../../core/directory/client";
import type { TrustFailure, TrustFailureCode } from "../../core/directory/failure";
import { checkEntryAnswer, type TrustSession } from "../../core/directory/trust";
import type { CheckedDirectoryEntry, DirectoryEntry } from "../../core/directory/wire";
import type { KeyBundle } from "../../core/keys";

// "unproven": the entry needs a newer head that the directory has not yet joined to the pin.
export type ProofStatus = "checking" | "verified" | "unproven" | "failed" | "unreachable";

// "unknown" while no check has said either way.
export type OwnKeys = "unknown" | "matching" | "replaced" | "missing";

export interface OwnEntryCheck {
  ownEntry: DirectoryEntry | null;
  proofStatus: ProofStatus;
  // Why the binding check refused the entry, when it did.
  failureReason: string;
  ownKeys: OwnKeys;
}

export const ownEntryPending: OwnEntryCheck = { ownEntry: null, proofStatus: "checking", failureReason: "", ownKeys: "unknown" };

// What the status tab shows of a refused check. No entry at all means
// someone may have removed this user's keys; an entry that was read stays on
// show (its leaf line) even when it fails the check; one that cannot be read
// counts, as a directory that cannot be reached does, as no answer; one whose
// head the directory has not joined to the pin waits for that proof.
export function refusedOwnEntry({ code, detail }: TrustFailure, ownEntry: DirectoryEntry | null): OwnEntryCheck {
  if (code === "absent") return { ownEntry: null, proofStatus: "unreachable", failureReason: "", ownKeys: "missing" };
  return { ownEntry, proofStatus: refusedProofStatus(code), failureReason: detail, ownKeys: "unknown" };
}

function refusedProofStatus(code: TrustFailureCode): ProofStatus {
  if (code === "unreadable") return "unreachable";
  return code === "consistency-unavailable" ? "unproven" : "failed";
}

export async function checkOwnEntry(address: string, bundle: KeyBundle, trust: TrustSession): Promise<OwnEntryCheck> {
  let lookup;
  try {
    lookup = await lookUpEntry(address);
  } catch {
    return { ownEntry: null, proofStatus: "unreachable", failureReason: "", ownKeys: "unknown" };
  }
  if (!lookup.ok) return refusedOwnEntry(lookup, null);
  const ownEntry = lookup.entry;
  const check = await checkEntryAnswer(address, ownEntry, trust);
  if (!check.ok) return refusedOwnEntry(check, ownEntry);
  return { ownEntry, proofStatus: "verified", failureReason: "", ownKeys: holdsOwnKeys(check.entry, bundle) ? "matching" : "replaced" };
}

// A day-key identity's entry names its first day key, which the bundle drops
// days later: its signing key and its flag are what must match. An older
// identity's entry holds both of its keys.
export function holdsOwnKeys(entry: Pick<CheckedDirectoryEntry, "signingPublicKey" | "ratchetPublicKey" | "dayKeys">, bundle: KeyBundle): boolean {
  if (entry.signingPublicKey !== toHex(bundle.signing.publicKey)) return false;
  if (bundle.dayKeys) return entry.dayKeys === true;
  return entry.ratchetPublicKey === toHex(bundle.ratchet.publicKey);
}
