// One mail check: every blob the relay holds for this mailbox, opened and
// labelled strictly one after another, in the relay's order. Anyone can put
// a blob in any mailbox, so one that does not open as an envelope becomes an
// unreadable row and the rest are listed; only a failed poll ends the check. The
// directory's current head and every head that mail carries are reconciled
// with the pin on the way, so a directory that shows this user one history
// and a correspondent another is caught.
import { sha256Concat, toHex } from "../../core/bytes";
import { type Envelope, openEnvelope, type OpenedEnvelope } from "../../core/envelope";
import type { KeyBundle } from "../../core/keys";
import { mailboxToken, pollRelay } from "../../core/relay";
import { fetchTreeHead } from "../../core/transparency";
import { lookUpCheckedEntry, reconcileHead, type TrustSession } from "../mailbox/directoryTrust";
import { type DirectoryLookup, decideTrustLabel, type TrustLabel } from "./trustLabel";

// Every item is known by the hex SHA-256 of the sealed bytes as the relay
// delivered them: the message's identity on this device.
export interface OpenedItem {
  digest: string;
  envelope: Envelope;
  label: TrustLabel;
}

// A blob that did not open: all that is known is its size and when this
// client received it.
export interface UnreadableItem {
  digest: string;
  envelope: null;
  size: number;
  arrivedAt: number;
}

export type InboxItem = OpenedItem | UnreadableItem;

export interface MailServices extends DirectoryLookup {
  mailboxToken(ratchetPublicKeyHex: string): Promise<string>;
  pollRelay(token: string): Promise<Uint8Array[]>;
  openEnvelope(bundle: KeyBundle, sealed: Uint8Array): Promise<OpenedEnvelope | null>;
  fetchTreeHead(): Promise<unknown>;
  // Its outcome shows in the session (pin, fork evidence), not in the labels.
  reconcileHead(head: unknown): Promise<unknown>;
}

export function coreMailServices(trust: TrustSession): MailServices {
  return {
    mailboxToken: (ratchetPublicKeyHex) => mailboxToken(ratchetPublicKeyHex),
    pollRelay: (token) => pollRelay(token),
    openEnvelope,
    lookUpEntry: (address) => lookUpCheckedEntry(address, trust),
    fetchTreeHead: () => fetchTreeHead(),
    reconcileHead: (head) => reconcileHead(head, trust),
  };
}

export async function checkMail(bundle: KeyBundle, ownAddress: string, services: MailServices): Promise<InboxItem[]> {
  const token = await services.mailboxToken(toHex(bundle.ratchet.publicKey));
  const blobs = await services.pollRelay(token);
  const arrivedAt = Date.now();
  // The directory's own head is a cross-check only: mail is still listed without it.
  await services.fetchTreeHead().then(services.reconcileHead, () => undefined);
  const batch: InboxItem[] = [];
  for (const blob of blobs) {
    const digest = toHex(await sha256Concat(blob));
    const opened = await services.openEnvelope(bundle, blob);
    if (!opened) {
      batch.push({ digest, envelope: null, size: blob.length, arrivedAt });
      continue;
    }
    // The directory's signature on a carried head is what counts, not who carried it; a head
    // whose signature fails is left out of reconciliation and the message is labelled as usual.
    if (opened.envelope.treeHead !== undefined) await services.reconcileHead(opened.envelope.treeHead);
    batch.push({
      digest,
      envelope: opened.envelope,
      label: await decideTrustLabel(opened.envelope, opened.signatureValid, ownAddress, services),
    });
  }
  return batch;
}
