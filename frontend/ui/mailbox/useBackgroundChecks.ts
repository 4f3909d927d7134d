// The mailbox's own mail checks, from its opening to its closing, on the
// schedule of checkSchedule.ts. Every check, whether the timer or the button
// asks for it, goes through the schedule, so there is one at a time and a
// check on request puts the next one off by a whole wait.
import { useCallback, useEffect, useRef } from "preact/hooks";
import type { InboxItem } from "../inbox/checkMail";
import type { MailCheckOutcome } from "../inbox/useInbox";
import { type CheckSchedule, startCheckSchedule } from "./checkSchedule";

// `onChecked` receives the items each successful check newly kept (often none).
export function useBackgroundChecks(
  checkOnce: () => Promise<MailCheckOutcome>,
  intervalMinutes: number,
  onChecked: (newItems: InboxItem[]) => void,
): () => Promise<MailCheckOutcome> {
  const latest = useRef({ checkOnce, intervalMinutes, onChecked });
  latest.current = { checkOnce, intervalMinutes, onChecked };
  const schedule = useRef<CheckSchedule<MailCheckOutcome> | null>(null);

  useEffect(() => {
    const check = async () => {
      const outcome = await latest.current.checkOnce();
      if (outcome.ok) latest.current.onChecked(outcome.newItems);
      return outcome;
    };
    schedule.current = startCheckSchedule(check, { intervalMinutes: () => latest.current.intervalMinutes, random: Math.random });
    return () => schedule.current?.stop();
  }, []);

  return useCallback(() => schedule.current!.checkNow(), []);
}
