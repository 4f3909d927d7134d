// Runs the own-entry check on entering the mailbox (after unlock and after
// publishing alike), every ten minutes while it stays open, and on request
// (after publishing again). Each outcome replaces the last once it arrives;
// outcomes after leaving are dropped.
import { useEffect, useRef, useState } from "preact/hooks";
import type { KeyBundle } from "../../core/keys";
import type { TrustSession } from "../../core/directory/trust";
import { checkOwnEntry, type OwnEntryCheck, ownEntryPending } from "./ownEntryCheck";

export const SELF_MONITORING_PERIOD_MS = 10 * 60 * 1000;

export function useOwnEntryCheck(address: string, bundle: KeyBundle, trust: TrustSession): [OwnEntryCheck, () => void] {
  const [check, setCheck] = useState<OwnEntryCheck>(ownEntryPending);
  const [requested, setRequested] = useState(0);
  // The session is drawn afresh on every render; the timer keeps using the latest.
  const session = useRef(trust);
  session.current = trust;

  useEffect(() => {
    let left = false;
    setCheck(ownEntryPending);
    const run = () =>
      void checkOwnEntry(address, bundle, session.current).then((outcome) => {
        if (!left) setCheck(outcome);
      });
    run();
    const timer = setInterval(run, SELF_MONITORING_PERIOD_MS);
    return () => {
      left = true;
      clearInterval(timer);
    };
  }, [address, bundle, requested]);

  return [check, () => setRequested((count) => count + 1)];
}
