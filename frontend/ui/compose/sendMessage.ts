// One send: look the recipient up, refuse unless the directory's inclusion
// proof verifies, seal to the directory's ratchet key, deliver behind the
// relay's proof of work. Each stage is reported before it starts.
import { fingerprint, fromHex } from "../../core/bytes";
import { fetchDirectoryEntry, verifyEntryProof } from "../../core/directory";
import { sealEnvelope } from "../../core/envelope";
import type { KeyBundle } from "../../core/keys";
import { deliverToRelay, mailboxToken } from "../../core/relay";

export const PROOF_REFUSAL = "recipient's key directory proof failed verification -- refusing to send";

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
): Promise<void> {
  const entry = await fetchDirectoryEntry(message.recipient);
  if (!verifyEntryProof(entry)) throw new Error(PROOF_REFUSAL);
  progress.proofVerified(fingerprint(fromHex(entry.ratchetPublicKey)));
  progress.sealing();
  const sealed = await sealEnvelope(bundle, address, entry.ratchetPublicKey, message.subject, message.body);
  progress.solvingPow();
  await deliverToRelay(await mailboxToken(entry.ratchetPublicKey), sealed);
}
