// How far a received message can be trusted: first by its own signature,
// then by the key the directory holds for the sender's address right now,
// behind the binding check.
import type { Envelope } from "../../core/envelope";
import type { EntryCheck } from "../../core/transparency";
import { isUnreadableAnswer } from "../mailbox/directoryTrust";

export const GOOD_LABEL = "verified";

export type TrustLabel =
  | "signature invalid"
  | "verified"
  | "key mismatch — possible spoofing"
  | "directory proof failed"
  | "sender not in directory";

export interface DirectoryLookup {
  // Fails when there is no entry, the directory cannot be reached or its answer cannot be read.
  lookUpEntry(address: string): Promise<EntryCheck>;
}

export async function decideTrustLabel(
  envelope: Envelope,
  signatureValid: boolean,
  directory: DirectoryLookup,
): Promise<TrustLabel> {
  if (!signatureValid) return "signature invalid";
  let check: EntryCheck;
  try {
    check = await directory.lookUpEntry(envelope.senderAddress);
  } catch {
    return "sender not in directory";
  }
  if (!check.ok) return isUnreadableAnswer(check.reason) ? "sender not in directory" : "directory proof failed";
  return check.entry.signingPublicKey === envelope.senderSigningPublicKey ? "verified" : "key mismatch — possible spoofing";
}

export function isGoodLabel(label: TrustLabel): boolean {
  return label === GOOD_LABEL;
}
