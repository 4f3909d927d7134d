// How far a received message can be trusted: first by its own signature,
// then by the key the directory holds for the sender's address right now.
import type { DirectoryEntry } from "../../core/directory";
import type { Envelope } from "../../core/envelope";

export const GOOD_LABEL = "verified";

export type TrustLabel =
  | "signature invalid"
  | "verified"
  | "key mismatch — possible spoofing"
  | "directory proof failed"
  | "sender not in directory";

export interface DirectoryLookup {
  fetchDirectoryEntry(address: string): Promise<DirectoryEntry>;
  verifyEntryProof(entry: DirectoryEntry): boolean;
}

export async function decideTrustLabel(
  envelope: Envelope,
  signatureValid: boolean,
  directory: DirectoryLookup,
): Promise<TrustLabel> {
  if (!signatureValid) return "signature invalid";
  let entry: DirectoryEntry;
  let proofVerifies: boolean;
  try {
    entry = await directory.fetchDirectoryEntry(envelope.senderAddress);
    proofVerifies = directory.verifyEntryProof(entry);
  } catch {
    return "sender not in directory";
  }
  if (!proofVerifies) return "directory proof failed";
  return entry.signingPublicKey === envelope.senderSigningPublicKey ? "verified" : "key mismatch — possible spoofing";
}

export function isGoodLabel(label: TrustLabel): boolean {
  return label === GOOD_LABEL;
}
