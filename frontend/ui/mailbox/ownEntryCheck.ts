// Self-monitoring: the directory must hold this vault's own keys for this
// address, behind the binding check. An entry with other keys, or none at
// all, means someone else may be receiving this user's mail.
import { toHex } from "../../core/bytes";
import { type DirectoryEntry, fetchDirectoryEntry } from "../../core/directory";
import type { KeyBundle } from "../../core/keys";
import { failureText } from "../failureText";
import { checkEntryAnswer, isUnreadableAnswer, type TrustSession } from "./directoryTrust";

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

// The directory client's text for an address it does not hold.
const NO_ENTRY = "fetch failed: 404";

export async function checkOwnEntry(address: string, bundle: KeyBundle, trust: TrustSession): Promise<OwnEntryCheck> {
  let ownEntry: DirectoryEntry;
  try {
    ownEntry = await fetchDirectoryEntry(address);
  } catch (failure) {
    const ownKeys = failureText(failure) === NO_ENTRY ? "missing" : "unknown";
    return { ownEntry: null, proofStatus: "unreachable", failureReason: "", ownKeys };
  }
  const check = await checkEntryAnswer(address, ownEntry, trust);
  // An entry that was read stays on show (its leaf line) even when it fails the check; one
  // whose proof cannot be read counts, as before, as no answer.
  if (!check.ok) {
    const proofStatus = isUnreadableAnswer(check.reason) ? "unreachable" : "failed";
    return { ownEntry, proofStatus, failureReason: check.reason, ownKeys: "unknown" };
  }
  const { entry } = check;
  const holdsOwnKeys =
    entry.signingPublicKey === toHex(bundle.signing.publicKey) && entry.ratchetPublicKey === toHex(bundle.ratchet.publicKey);
  return { ownEntry, proofStatus: "verified", failureReason: "", ownKeys: holdsOwnKeys ? "matching" : "replaced" };
}
