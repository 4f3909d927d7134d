// One send: look the recipient up, refuse unless the entry passes the binding
// check (its own leaf, proven into a signed head consistent with the pin),
// seal to the checked ratchet key with the pinned head on board and the
// checked entry's address as the signed recipient, deliver
// behind the relay's proof of work. Each stage is reported before it starts.
import { fingerprint, fromHex } from "../../core/bytes";
import { sealEnvelope } from "../../core/envelope";
import type { KeyBundle } from "../../core/keys";
import { deliverToRelay, mailboxToken } from "../../core/relay";
import { TWO_HISTORIES } from "../../core/transparency";
import { lookUpCheckedEntry, type TrustSession } from "../mailbox/directoryTrust";

export const PROOF_REFUSAL = "recipient's key directory proof failed verification -- refusing to send";

// The refusal names why the check failed.
export function proofRefusal(reason: string): string {
  return PROOF_REFUSAL + ": " + reason;
}

export interface OutgoingMessage {
  recipient: string;
  subject: string;
  body: string;
}

export interface SendProgress {
  proofVerified(fingerprint: string): void;
  sealing(): void;
  solvingPow(): void;
}

export async function sendMessage(
  address: string,
  bundle: KeyBundle,
  message: OutgoingMessage,
  progress: SendProgress,
  trust: TrustSession,
): Promise<void> {
  // Once the directory has shown two histories no key from it is trusted.
  if (trust.pins.held()) throw new Error(proofRefusal(TWO_HISTORIES));
  const check = await lookUpCheckedEntry(message.recipient, trust);
  if (!check.ok) throw new Error(proofRefusal(check.reason));
  const { address: recipientAddress, ratchetPublicKey } = check.entry;
  progress.proofVerified(fingerprint(fromHex(ratchetPublicKey)));
  progress.sealing();
  const sealed = await sealEnvelope(
    bundle,
    address,
    recipientAddress,
    ratchetPublicKey,
    message.subject,
    message.body,
    trust.pins.pinned(),
  );
  progress.solvingPow();
  await deliverToRelay(await mailboxToken(ratchetPublicKey), sealed);
}
