// One send: look the recipient up, refuse unless the entry passes the binding
// check (its own leaf, proven into a signed head consistent with the pin),
// seal to the checked ratchet key with the pinned head on board and the
// checked entry's address as the signed recipient, deliver
// behind the relay's proof of work. Each stage is reported before it starts.
import { fingerprint, fromHex } from "../../core/bytes";
import { sealEnvelope } from "../../core/envelope";
import type { KeyBundle } from "../../core/keys";
import { deliverToRelay, mailboxToken } from "../../core/relay";
import type { TrustFailure } from "../../core/directory/failure";
import { heldFailure, lookUpCheckedEntry, type TrustSession } from "../../core/directory/trust";

export const PROOF_REFUSAL = "recipient's key directory proof failed verification -- refusing to send";
export const HISTORY_WAIT = "recipient's key directory has not proven its history yet -- the message waits, send it again later";

// The refusal names why the check failed. An address the directory does not
// hold is no failed proof: the send fails with the directory client's text.
// A newer head the directory has not yet joined to the pin is no failed
// proof either, but nothing is sealed to a key behind it until it has.
export function sendRefusal({ code, detail }: TrustFailure): string {
  if (code === "absent") return detail;
  return (code === "consistency-unavailable" ? HISTORY_WAIT : PROOF_REFUSAL) + ": " + detail;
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
  const held = heldFailure(trust.pins);
  if (held !== null) throw new Error(sendRefusal(held));
  const check = await lookUpCheckedEntry(message.recipient, trust);
  if (!check.ok) throw new Error(sendRefusal(check));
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
