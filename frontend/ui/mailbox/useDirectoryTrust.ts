// What the open mailbox knows of the directory's history: the identity's
// pinned head and fork evidence, shared by every tab. Each tab's check moves
// the pin through the binding check and then reports here, so that the
// status tab and the banners are drawn from the same state.
import { useCallback, useMemo, useState } from "preact/hooks";
import { fetchDirectoryEntry } from "../../core/directory";
import { readSignedTreeHead } from "../../core/treeHead";
import {
  checkDirectoryEntry,
  type EntryCheck,
  type ForkEvidence,
  localTreeHeadPins,
  reconcileTreeHead,
  type SignedTreeHead,
  type TreeHeadCheck,
  type TreeHeadPins,
  type VerifiedHeads,
  verifiedHeads,
} from "../../core/transparency";

export interface TrustSession {
  pins: TreeHeadPins;
  // What the session's checks already established, so that the heads of one
  // mail check are verified and joined to the pin once, not per message.
  verified?: VerifiedHeads;
  // After every check that may have moved the pin or kept fork evidence;
  // `confirmed` when the check accepted a signed head.
  headsChecked(confirmed: boolean): void;
}

export interface DirectoryTrust extends TrustSession {
  pinned: SignedTreeHead | null;
  checkedAt: number | null;
  held: boolean;
  forkEvidence: ForkEvidence | null;
}

export function useDirectoryTrust(address: string): DirectoryTrust {
  const pins = useMemo(() => localTreeHeadPins(address), [address]);
  const verified = useMemo(() => verifiedHeads(), [address]);
  // A fresh object on every report redraws even when the clock did not move.
  const [checked, setChecked] = useState<{ at: number | null }>({ at: null });
  const headsChecked = useCallback((confirmed: boolean) => {
    setChecked((previous) => ({ at: confirmed ? Date.now() : previous.at }));
  }, []);
  return { pins, verified, headsChecked, checkedAt: checked.at, pinned: pins.pinned(), held: pins.held(), forkEvidence: pins.forkEvidence() };
}

// The binding check's reasons for an answer that cannot be read: screens
// treat it as no answer, as they do when the directory client cannot read one.
const UNREADABLE = "directory entry is malformed";

export function isUnreadableAnswer(reason: string): boolean {
  return reason.startsWith(UNREADABLE);
}

// The binding check's reason when the directory's own consistency proof
// between a signed head and the pin does not verify.
export const INCONSISTENT_HEAD = "tree head is not consistent with the pinned head";

// A lookup that fails throws, as the directory client does; an answer that
// arrives goes through the binding check and is reported to the session.
export async function lookUpCheckedEntry(address: string, trust: TrustSession): Promise<EntryCheck> {
  return checkEntryAnswer(address, await fetchDirectoryEntry(address), trust);
}

export async function checkEntryAnswer(address: string, answer: unknown, trust: TrustSession): Promise<EntryCheck> {
  const check = await checkDirectoryEntry(address, answer, { pins: trust.pins, verified: trust.verified });
  if (!check.ok) keepContradiction(check.reason, (answer as { proof?: { signedTreeHead?: unknown } }).proof?.signedTreeHead, trust);
  trust.headsChecked(check.ok);
  return check;
}

export async function reconcileHead(head: unknown, trust: TrustSession): Promise<TreeHeadCheck> {
  const check = await reconcileTreeHead(head, { pins: trust.pins, verified: trust.verified });
  if (!check.ok) keepContradiction(check.reason, head, trust);
  trust.headsChecked(check.ok);
  return check;
}

// Two heads the directory signed, of different sizes, that its own proof
// cannot join are two histories as surely as two roots of one size: both
// are kept as evidence and the mailbox is held. The reason is only given
// once the head's signature has verified, and a failed check leaves the pin
// where the check found it.
function keepContradiction(reason: string, head: unknown, trust: TrustSession): void {
  const pinned = trust.pins.pinned();
  if (reason !== INCONSISTENT_HEAD || pinned === null) return;
  const conflicting = readSignedTreeHead(head);
  if (typeof conflicting !== "string") trust.pins.keepForkEvidence({ pinned, conflicting });
}
