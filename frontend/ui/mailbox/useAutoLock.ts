// Locks the mailbox after the identity's chosen idle time; never when none is chosen.
import { useEffect } from "preact/hooks";
import { watchForIdle } from "./idleWatch";

const MINUTE_MS = 60_000;

export function useAutoLock(autoLockMinutes: number | null, lock: () => void): void {
  useEffect(() => {
    if (autoLockMinutes === null) return;
    return watchForIdle(window, autoLockMinutes * MINUTE_MS, lock);
  }, [autoLockMinutes, lock]);
}
