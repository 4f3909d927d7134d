// Runs the own-entry check once on entering the mailbox; its outcome is
// dropped when the mailbox was left before it arrived.
import { useEffect, useState } from "preact/hooks";
import { checkOwnEntry, type OwnEntryCheck, ownEntryPending } from "./ownEntryCheck";

export function useOwnEntryCheck(address: string): OwnEntryCheck {
  const [check, setCheck] = useState<OwnEntryCheck>(ownEntryPending);

  useEffect(() => {
    let cancelled = false;
    setCheck(ownEntryPending);
    void checkOwnEntry(address).then((outcome) => {
      if (!cancelled) setCheck(outcome);
    });
    return () => {
      cancelled = true;
    };
  }, [address]);

  return check;
}
