// What the open mailbox knows of the directory's history: the identity's
// pinned head and fork evidence, shared by every tab. Each tab's check moves
// the pin through the binding check and then reports here, so that the
// status tab and the banners are drawn from the same state.
import { useCallback, useMemo, useState } from "preact/hooks";
import { fetchDirectoryEntry } from "../../core/directory";
import {
  checkDirectoryEntry,
  type EntryCheck,
  type ForkEvidence,
  localTreeHeadPins,
  reconcileTreeHead,
  type SignedTreeHead,
  type TreeHeadCheck,
  type TreeHeadPins,
} from "../../core/transparency";

export interface TrustSession {
  pins: TreeHeadPins;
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
  // A fresh object on every report redraws even when the clock did not move.
  const [checked, setChecked] = useState<{ at: number | null }>({ at: null });
  const headsChecked = useCallback((confirmed: boolean) => {
    setChecked((previous) => ({ at: confirmed ? Date.now() : previous.at }));
  }, []);
  return { pins, headsChecked, checkedAt: checked.at, pinned: pins.pinned(), held: pins.held(), forkEvidence: pins.forkEvidence() };
}

// A lookup that fails throws, as the directory client does; an answer that
// arrives goes through the binding check and is reported to the session.
export async function lookUpCheckedEntry(address: string, trust: TrustSession): Promise<EntryCheck> {
  const answer = await fetchDirectoryEntry(address);
  const check = await checkDirectoryEntry(address, answer, { pins: trust.pins });
  trust.headsChecked(check.ok);
  return check;
}

export async function reconcileHead(head: unknown, trust: TrustSession): Promise<TreeHeadCheck> {
  const check = await reconcileTreeHead(head, { pins: trust.pins });
  trust.headsChecked(check.ok);
  return check;
}
