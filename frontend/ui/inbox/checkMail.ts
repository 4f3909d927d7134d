// One mail check: every blob the relay holds for this mailbox, opened and
// labelled strictly one after another, in the relay's order. A blob that is
// not for this key is skipped; any other failure ends the whole check.
import { toHex } from "../../core/bytes";
import { fetchDirectoryEntry, verifyEntryProof } from "../../core/directory";
import { type Envelope, openEnvelope, type OpenedEnvelope } from "../../core/envelope";
import type { KeyBundle } from "../../core/keys";
import { mailboxToken, pollRelay } from "../../core/relay";
import { type DirectoryLookup, decideTrustLabel, type TrustLabel } from "./trustLabel";

export interface InboxItem {
  envelope: Envelope;
  label: TrustLabel;
}

export interface MailServices extends DirectoryLookup {
  mailboxToken(ratchetPublicKeyHex: string): Promise<string>;
  pollRelay(token: string): Promise<Uint8Array[]>;
  openEnvelope(bundle: KeyBundle, sealed: Uint8Array): Promise<OpenedEnvelope | null>;
}

export const coreMailServices: MailServices = {
  mailboxToken: (ratchetPublicKeyHex) => mailboxToken(ratchetPublicKeyHex),
  pollRelay: (token) => pollRelay(token),
  openEnvelope,
  fetchDirectoryEntry: (address) => fetchDirectoryEntry(address),
  verifyEntryProof: (entry) => verifyEntryProof(entry),
};

export async function checkMail(bundle: KeyBundle, services: MailServices = coreMailServices): Promise<InboxItem[]> {
  const token = await services.mailboxToken(toHex(bundle.ratchet.publicKey));
  const blobs = await services.pollRelay(token);
  const batch: InboxItem[] = [];
  for (const blob of blobs) {
    const opened = await services.openEnvelope(bundle, blob);
    if (!opened) continue;
    batch.push({ envelope: opened.envelope, label: await decideTrustLabel(opened.envelope, opened.signatureValid, services) });
  }
  return batch;
}
