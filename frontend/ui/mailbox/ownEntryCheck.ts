// Checks that the directory holds an entry for this address behind a
// verifying inclusion proof. Whether the entry's keys are this device's keys
// is not part of the check.
import { type DirectoryEntry, fetchDirectoryEntry, verifyEntryProof } from "../../core/directory";

export type ProofStatus = "checking" | "verified" | "failed" | "unreachable";

export interface OwnEntryCheck {
  ownEntry: DirectoryEntry | null;
  proofStatus: ProofStatus;
}

export const ownEntryPending: OwnEntryCheck = { ownEntry: null, proofStatus: "checking" };

export async function checkOwnEntry(address: string): Promise<OwnEntryCheck> {
  let ownEntry: DirectoryEntry;
  try {
    ownEntry = await fetchDirectoryEntry(address);
  } catch {
    return { ownEntry: null, proofStatus: "unreachable" };
  }
  try {
    return { ownEntry, proofStatus: verifyEntryProof(ownEntry) ? "verified" : "failed" };
  } catch {
    // An entry that was read stays on show even when its proof cannot be.
    return { ownEntry, proofStatus: "unreachable" };
  }
}
