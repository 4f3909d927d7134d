// One mail check: every blob the relay holds for this mailbox, opened and
// labelled strictly one after another, in the relay's order. A blob that is
// not for this key is skipped; any other failure ends the whole check. The
// directory's current head and every head that mail carries are reconciled
// with the pin on the way, so a directory that shows this user one history
// and a correspondent another is caught.
import { type Envelope, openEnvelope, type OpenedEnvelope } from "../../core/envelope";
import type { KeyBundle } from "../../core/keys";
import { pollMailboxPages } from "../../core/relay";
import { fetchTreeHead } from "../../core/transparency";
import { lookUpCheckedEntry, reconcileHead, type TrustSession } from "../mailbox/directoryTrust";
import { type DirectoryLookup, decideTrustLabel, type TrustLabel } from "./trustLabel";

export interface InboxItem {
  envelope: Envelope;
  label: TrustLabel;
}

export interface MailServices extends DirectoryLookup {
  pollRelay(bundle: KeyBundle): Promise<Uint8Array[]>;
  openEnvelope(bundle: KeyBundle, sealed: Uint8Array): Promise<OpenedEnvelope | null>;
  fetchTreeHead(): Promise<unknown>;
  // Its outcome shows in the session (pin, fork evidence), not in the labels.
  reconcileHead(head: unknown): Promise<unknown>;
}

export function coreMailServices(trust: TrustSession): MailServices {
  return {
    pollRelay: async (bundle) => {
      const payloads: Uint8Array[] = [];
      for await (const page of pollMailboxPages(bundle)) payloads.push(...page.map((blob) => blob.payload));
      return payloads;
    },
    openEnvelope,
    lookUpEntry: (address) => lookUpCheckedEntry(address, trust),
    fetchTreeHead: () => fetchTreeHead(),
    reconcileHead: (head) => reconcileHead(head, trust),
  };
}

export async function checkMail(bundle: KeyBundle, services: MailServices): Promise<InboxItem[]> {
  const blobs = await services.pollRelay(bundle);
  // The directory's own head is a cross-check only: mail is still listed without it.
  await services.fetchTreeHead().then(services.reconcileHead, () => undefined);
  const batch: InboxItem[] = [];
  for (const blob of blobs) {
    const opened = await services.openEnvelope(bundle, blob);
    if (!opened) continue;
    // The directory's signature on a carried head is what counts, not who carried it; a head
    // whose signature fails is left out of reconciliation and the message is labelled as usual.
    if (opened.envelope.treeHead !== undefined) await services.reconcileHead(opened.envelope.treeHead);
    batch.push({ envelope: opened.envelope, label: await decideTrustLabel(opened.envelope, opened.signatureValid, services) });
  }
  return batch;
}
