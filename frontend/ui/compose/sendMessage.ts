// One send: look the recipient up, refuse unless the entry passes the binding
// check (its own leaf, proven into a signed head consistent with the pin),
// seal to the recipient's key (the day key its checked identity signed for
// today, or an older identity's logged key) with the pinned head on board and
// the checked entry's address as the signed recipient, deliver to that key's
// mailbox behind the relay's proof of work. Each stage is reported before it
// starts.
import { fingerprint, fromHex } from "../../core/bytes";
import { fetchDayKey } from "../../core/dayKeys/directoryDayKeys";
import { utcDay } from "../../core/dayKeys/dayKey";
import { type DayKeyFetcher, recipientDayKey, type SeenGenerations } from "../../core/dayKeys/recipientDayKey";
import { sealEnvelope } from "../../core/envelope";
import type { KeyBundle } from "../../core/keys";
import { deliverToRelay, mailboxToken } from "../../core/relay";
import type { TrustFailure } from "../../core/directory/failure";
import { heldFailure, lookUpCheckedEntry, type TrustSession } from "../../core/directory/trust";
import type { CheckedDirectoryEntry } from "../../core/directory/wire";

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
  // The session's record of the highest day-key generation seen per recipient.
  seenGenerations: () => Promise<SeenGenerations>,
): Promise<void> {
  // Once the directory has shown two histories no key from it is trusted.
  const held = heldFailure(trust.pins);
  if (held !== null) throw new Error(sendRefusal(held));
  const now = Date.now();
  const fetchDay = earlyDayKeyFetch(message.recipient, utcDay(now));
  const check = await lookUpCheckedEntry(message.recipient, trust);
  if (!check.ok) throw new Error(sendRefusal(check));
  const recipientAddress = check.entry.address;
  const ratchetPublicKey = await recipientKey(check.entry, seenGenerations, fetchDay, now);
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

// An identity that publishes day keys is never sealed to by its logged key,
// which was only its first day key: no valid key of the day, no send.
async function recipientKey(
  entry: CheckedDirectoryEntry,
  seenGenerations: () => Promise<SeenGenerations>,
  fetchDay: DayKeyFetcher,
  now: number,
): Promise<string> {
  if (entry.dayKeys !== true) return entry.ratchetPublicKey;
  const seen = await seenGenerations();
  const chosen = await recipientDayKey(entry, fetchDay, seen, now);
  if (!chosen.ok) throw new Error(chosen.detail);
  return chosen.key.ratchetPublicKey;
}

// Today's key is asked for while the entry is looked up, which saves a round
// trip to the directory for identities with day keys (an older identity's
// answer is never read). Its answer counts only for the address and day it
// was asked for; every other day is fetched when asked.
function earlyDayKeyFetch(recipient: string, today: string): DayKeyFetcher {
  const early = fetchDayKey(recipient, today).then(
    (answer) => ({ ok: true as const, answer }),
    (failure: unknown) => ({ ok: false as const, failure }),
  );
  return async (address, day) => {
    if (address !== recipient || day !== today) return fetchDayKey(address, day);
    const outcome = await early;
    if (!outcome.ok) throw outcome.failure;
    return outcome.answer;
  };
}
