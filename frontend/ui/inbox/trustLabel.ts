// How far a received message can be trusted: first by its own signature,
// then by whom its sender signed it for, then by the key the directory holds
// for the sender's address right now, behind the binding check.
import { fromHex } from "../../core/bytes";
import { signingKeyProblem } from "../../core/crypto/ed25519";
import type { TrustFailureCode } from "../../core/directory/failure";
import type { EntryCheck } from "../../core/directory/trust";
import type { Envelope } from "../../core/envelope";

export const GOOD_LABEL = "verified";

export type TrustLabel =
  | "signature invalid"
  | "verified"
  | "key mismatch — possible spoofing"
  | "directory proof failed"
  | "directory history unproven"
  | "sender not in directory"
  | "not addressed to you";

export interface DirectoryLookup {
  // No entry, or one the binding check refuses, is a refusal; a directory that cannot be reached throws.
  lookUpEntry(address: string): Promise<EntryCheck>;
}

// A key of small order signs everything, so a signature under it is no
// signature, whoever vouched for it; the key compared with the directory's
// below is this same key, so such a directory entry never verifies a sender
// either. Only version 2 signs the recipient: a signed recipient other than
// this user means the message was passed on, not sent to them.
export async function decideTrustLabel(
  envelope: Envelope,
  signatureValid: boolean,
  ownAddress: string,
  directory: DirectoryLookup,
): Promise<TrustLabel> {
  if (!signatureValid || signingKeyProblem(fromHex(envelope.senderSigningPublicKey)) === "small-order") return "signature invalid";
  if (envelope.version !== undefined && envelope.recipientAddress !== ownAddress) return "not addressed to you";
  let check: EntryCheck;
  try {
    check = await directory.lookUpEntry(envelope.senderAddress);
  } catch {
    return "sender not in directory";
  }
  if (!check.ok) return failureLabel(check.code);
  return check.entry.signingPublicKey === envelope.senderSigningPublicKey ? "verified" : "key mismatch — possible spoofing";
}

// No entry, or an answer that cannot be read, is as good as no answer; a head
// the directory has not joined to the pin is not yet a failed proof; every
// other refusal is one.
export function failureLabel(code: TrustFailureCode): TrustLabel {
  if (code === "absent" || code === "unreadable") return "sender not in directory";
  return code === "consistency-unavailable" ? "directory history unproven" : "directory proof failed";
}

// A head that mail carries speaks for the directory only once its signature
// verifies. One that then cannot be joined to the pin labels the message that
// carried it; one that is malformed or unsigned says nothing of the directory,
// and the sender's entry labels the message as usual.
export function carriedHeadLabel(code: TrustFailureCode): TrustLabel | null {
  switch (code) {
    case "two-histories":
    case "inconsistent":
    case "consistency-unavailable":
      return failureLabel(code);
    default:
      return null;
  }
}

export function isGoodLabel(label: TrustLabel): boolean {
  return label === GOOD_LABEL;
}
