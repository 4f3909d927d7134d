// What the open mailbox knows of the directory's history: the identity's
// pinned head and fork evidence (sealed, opened with the vault), shared by every tab. Each tab's check moves
// the pin through the binding check and then reports here, so that the
// status tab and the banners are drawn from the same state.
import { useCallback, useMemo, useState } from "preact/hooks";
import type { ForkEvidence, TreeHeadPins } from "../../core/directory/pins";
import type { SignedTreeHead } from "../../core/directory/treeHead";
import { historyProofAttempts, historyUnproven } from "../../core/directory/historyProof";
import type { TrustSession } from "../../core/directory/trust";
import { verifiedHeads } from "../../core/directory/verifiedHeads";

export interface DirectoryTrust extends TrustSession {
  pinned: SignedTreeHead | null;
  checkedAt: number | null;
  held: boolean;
  forkEvidence: ForkEvidence | null;
  // A head was pinned once and the pin is gone: nothing from the directory is trusted.
  pinLost: boolean;
  // The directory failed several times in a row to prove that a newer head extends the pinned one.
  historyUnproven: boolean;
}

export function useDirectoryTrust(address: string, pins: TreeHeadPins): DirectoryTrust {
  const verified = useMemo(() => verifiedHeads(), [address]);
  const historyProof = useMemo(() => historyProofAttempts(), [address]);
  // A fresh object on every report redraws even when the clock did not move.
  const [checked, setChecked] = useState<{ at: number | null }>({ at: null });
  const headsChecked = useCallback((confirmed: boolean) => {
    setChecked((previous) => ({ at: confirmed ? Date.now() : previous.at }));
  }, []);
  return {
    pins,
    verified,
    historyProof,
    headsChecked,
    checkedAt: checked.at,
    pinned: pins.pinned(),
    held: pins.held(),
    forkEvidence: pins.forkEvidence(),
    pinLost: pins.pinLost(),
    historyUnproven: historyUnproven(historyProof),
  };
}
