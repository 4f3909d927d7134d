// One mail check: the owner's poll of its mailboxes (one per day key from 8
// days ago to tomorrow, or an older identity's one) page by page, each blob
// opened with the key of the mailbox it came from and labelled strictly one
// after another, in the relay's order.
// Anyone can put a blob in any mailbox, so one that does not open as an
// envelope, or that cannot be labelled or kept, becomes an unreadable row and
// the rest are listed; only a failure to reach the relay or of the store
// itself ends the check. Each page is kept on the device before the
// relay is told to delete it, so a check cut short between the two loses
// nothing: the next poll brings the page again, and what is already kept is
// neither opened nor kept twice. The directory's current head and every head
// that mail carries are reconciled with the pin on the way, so a directory
// that shows this user one history and a correspondent another is caught:
// the session keeps the evidence, and the message that carried the head is
// labelled by the refusal.
import { type Envelope, openEnvelope, type OpenedEnvelope } from "../../core/envelope";
import { utcDay } from "../../core/dayKeys/dayKey";
import { polledPairs } from "../../core/dayKeys/dayKeyRing";
import type { KeyBundle, KeyPair } from "../../core/keys";
import { deleteFromMailboxes, type PolledBlob, pollMailboxBatch } from "../../core/relay";
import { fetchTreeHead } from "../../core/directory/client";
import { lookUpCheckedEntry, reconcileHead, type TreeHeadCheck, type TrustSession } from "../../core/directory/trust";
import type { HeadSource } from "../../core/directory/witnessedHead";
import { carriedHeadLabel, type DirectoryLookup, decideTrustLabel, isGoodLabel, type TrustLabel } from "./trustLabel";

// When the owner first opened the item; null until then; absent in mail kept
// before read state was kept (readState.ts).
interface ReadState {
  readAt?: number | null;
}

// Every item is known by the hex SHA-256 of the sealed bytes as the relay
// delivered them: the message's identity on this device and at the relay.
export interface OpenedItem extends ReadState {
  digest: string;
  envelope: Envelope;
  label: TrustLabel;
  // Bytes as the relay delivered them; absent in mail kept by older versions.
  size?: number;
}

// A blob that did not open, or could not be labelled or kept: all that is
// known is its size and when this client received it.
export interface UnreadableItem extends ReadState {
  digest: string;
  envelope: null;
  size: number;
  arrivedAt: number;
}

export type InboxItem = OpenedItem | UnreadableItem;

// A polled blob with the key pair whose mailbox held it.
export interface OwnedBlob extends PolledBlob {
  owner: KeyPair;
}

export interface MailServices extends DirectoryLookup {
  pollPages(owners: KeyPair[]): AsyncIterable<OwnedBlob[]>;
  deleteFromRelay(deletions: Array<{ owner: KeyPair; digests: string[] }>): Promise<unknown>;
  openEnvelope(bundle: KeyBundle, sealed: Uint8Array): Promise<OpenedEnvelope | null>;
  fetchTreeHead(): Promise<unknown>;
  // Its outcome shows in the session (pin, fork evidence) and, for a head
  // that mail carries, in that message's label.
  reconcileHead(head: unknown, source: HeadSource): Promise<TreeHeadCheck>;
}

// Where the check keeps what it received: `keep` resolves once the items are
// stored for good, since the relay deletes them next.
// An item that cannot be kept as it is is kept as its stand-in instead.
export interface MailKeeper {
  kept(digests: string[]): Promise<Set<string>>;
  keep(items: InboxItem[], standIn: (item: InboxItem) => InboxItem): Promise<unknown>;
}

export function coreMailServices(trust: TrustSession): MailServices {
  return {
    pollPages: ownedPages,
    deleteFromRelay: (deletions) => deleteFromMailboxes(deletions),
    openEnvelope,
    lookUpEntry: (address) => lookUpCheckedEntry(address, trust),
    fetchTreeHead: () => fetchTreeHead(),
    reconcileHead: (head, source) => reconcileHead(head, trust, source),
  };
}

// A mailbox the relay refuses to show (its proof did not hold) keeps its mail
// there; the others are read all the same.
async function* ownedPages(owners: KeyPair[]): AsyncIterable<OwnedBlob[]> {
  for await (const outcomes of pollMailboxBatch(owners)) {
    yield outcomes.flatMap((outcome, i) => (outcome.refused ? [] : outcome.value.map((blob) => ({ ...blob, owner: owners[i]! }))));
  }
}

export async function checkMail(
  bundle: KeyBundle,
  ownAddress: string,
  services: MailServices,
  keeper: MailKeeper,
  now: number = Date.now(),
): Promise<void> {
  // The directory's own head is a cross-check only: mail is still listed without it.
  await services.fetchTreeHead().then((head) => services.reconcileHead(head, "directory"), () => undefined);
  for await (const page of services.pollPages(polledPairs(bundle, utcDay(now)))) {
    const arrivedAt = Date.now();
    const items: InboxItem[] = [];
    const kept = await keeper.kept(page.map((blob) => blob.digest));
    for (const { payload, digest, owner } of page) {
      if (kept.has(digest)) continue;
      items.push(await readBlob({ ...bundle, ratchet: owner }, ownAddress, services, payload, digest, arrivedAt));
    }
    if (items.length > 0) await keeper.keep(items, (item) => unreadable(item.digest, item.size ?? 0, arrivedAt));
    if (page.length > 0) await services.deleteFromRelay(deletionsOf(page));
  }
}

function deletionsOf(page: OwnedBlob[]): Array<{ owner: KeyPair; digests: string[] }> {
  const byOwner = new Map<KeyPair, string[]>();
  for (const { owner, digest } of page) byOwner.set(owner, [...(byOwner.get(owner) ?? []), digest]);
  return [...byOwner].map(([owner, digests]) => ({ owner, digests }));
}

function unreadable(digest: string, size: number, arrivedAt: number): UnreadableItem {
  return { digest, envelope: null, size, arrivedAt };
}

// Whatever one blob holds, it becomes one row: no failure of opening or
// labelling it may stop the page it came in.
async function readBlob(
  bundle: KeyBundle,
  ownAddress: string,
  services: MailServices,
  payload: Uint8Array,
  digest: string,
  arrivedAt: number,
): Promise<InboxItem> {
  try {
    const opened = await services.openEnvelope(bundle, payload);
    if (!opened) return unreadable(digest, payload.length, arrivedAt);
    // The directory's signature on a carried head is what counts, not who carried it. A message
    // whose head the directory cannot join to the pin does not read as verified, whatever its
    // sender's entry says.
    const carried = opened.envelope.treeHead === undefined ? null : await services.reconcileHead(opened.envelope.treeHead, "mail");
    const label = await decideTrustLabel(opened.envelope, opened.signatureValid, ownAddress, services);
    const headLabel = carried === null || carried.ok ? null : carriedHeadLabel(carried.code);
    return { digest, envelope: opened.envelope, label: headLabel !== null && isGoodLabel(label) ? headLabel : label, size: payload.length };
  } catch {
    return unreadable(digest, payload.length, arrivedAt);
  }
}
