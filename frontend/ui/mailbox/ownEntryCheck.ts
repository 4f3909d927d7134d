// Self-monitoring: the directory must hold this vault's own keys for this
// address, behind the binding check. An entry with other keys, or none at
// all, means someone else may be receiving this user's mail.
import { toHex } from "../../core/bytes";
import { lookUpEntry } from "../../core/directory/client";
import type { TrustFailureCode } from "../../core/directory/failure";
import { checkEntryAnswer, type TrustSession } from "../../core/directory/trust";
import type { DirectoryEntry } from "../../core/directory/wire";
import type { KeyBundle } from "../../core/keys";

export type ProofStatus = "checking" | "verified" | "failed" | "unreachable";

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

export function failedProofStatus(code: TrustFailureCode): ProofStatus {
  return code === "unreadable" ? "unreachable" : "failed";
}

const unreachable = (ownKeys: OwnKeys): OwnEntryCheck => ({ ownEntry: null, proofStatus: "unreachable", failureReason: "", ownKeys });

export async function checkOwnEntry(address: string, bundle: KeyBundle, trust: TrustSession): Promise<OwnEntryCheck> {
  let lookup;
  try {
    lookup = await lookUpEntry(address);
  } catch {
    return unreachable("unknown");
  }
  if (!lookup.ok) return unreachable("missing");
  const ownEntry = lookup.entry;
  const check = await checkEntryAnswer(address, ownEntry, trust);
  // An entry that was read stays on show (its leaf line) even when it fails the check; one
  // whose proof cannot be read counts, as before, as no answer.
  if (!check.ok) {
    return { ownEntry, proofStatus: failedProofStatus(check.code), failureReason: check.detail, ownKeys: "unknown" };
  }
  const { entry } = check;
  const holdsOwnKeys =
    entry.signingPublicKey === toHex(bundle.signing.publicKey) && entry.ratchetPublicKey === toHex(bundle.ratchet.publicKey);
  return { ownEntry, proofStatus: "verified", failureReason: "", ownKeys: holdsOwnKeys ? "matching" : "replaced" };
}
