// When the mailbox checks for mail on its own: at once when it opens, then
// again a wait after each check ends, so that checks never overlap however
// long one takes. The wait is the chosen interval less a random part of up to
// a fifth of it: clients started together drift apart, and no mail waits
// longer than the interval for a check that succeeds. Each failure in a row
// doubles the wait, up to half an hour (a longer interval is never
// shortened by it); the first success brings the interval back.
// One check at a time: a check asked for while one runs starts none and
// queues none, it is answered by the running one, which began no earlier
// than the request. A check asked for between checks runs at once and the
// next wait starts after it.

export const DEFAULT_CHECK_INTERVAL_MINUTES = 5;
export const SHORTEST_CHECK_INTERVAL_MINUTES = 1;
export const LONGEST_CHECK_INTERVAL_MINUTES = 60;
export const LONGEST_BACK_OFF_MS = 30 * 60_000;
// The largest part of a wait taken off at random.
export const JITTER_SHARE = 0.2;

export interface CheckOutcome {
  ok: boolean;
}

export interface CheckSchedule<Outcome extends CheckOutcome> {
  // The running check, or one started now.
  checkNow(): Promise<Outcome>;
  // No check starts on its own after this; a running one ends as it would.
  stop(): void;
}

export interface ScheduleSettings {
  // Read before each wait, so a changed setting applies from the next wait on.
  intervalMinutes(): number;
  // Uniform in [0, 1).
  random(): number;
}

// A value outside the setting's range (a damaged setting) must never make
// checks run back to back.
function intervalMs(minutes: number): number {
  const valid = Number.isFinite(minutes) ? minutes : DEFAULT_CHECK_INTERVAL_MINUTES;
  return Math.min(LONGEST_CHECK_INTERVAL_MINUTES, Math.max(SHORTEST_CHECK_INTERVAL_MINUTES, valid)) * 60_000;
}

export function waitBeforeNextCheck(intervalMinutes: number, failuresInARow: number, random: number): number {
  const interval = intervalMs(intervalMinutes);
  const backedOff = failuresInARow === 0 ? interval : Math.max(interval, Math.min(LONGEST_BACK_OFF_MS, interval * 2 ** failuresInARow));
  return Math.round(backedOff * (1 - JITTER_SHARE * random));
}

// A check that throws counts as failed.
export function startCheckSchedule<Outcome extends CheckOutcome>(
  check: () => Promise<Outcome>,
  settings: ScheduleSettings,
): CheckSchedule<Outcome> {
  let running: Promise<Outcome> | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let stopped = false;
  let failuresInARow = 0;

  const afterCheck = (ok: boolean) => {
    running = null;
    failuresInARow = ok ? 0 : failuresInARow + 1;
    if (stopped) return;
    timer = setTimeout(checkNow, waitBeforeNextCheck(settings.intervalMinutes(), failuresInARow, settings.random()));
  };

  function checkNow(): Promise<Outcome> {
    if (running) return running;
    clearTimeout(timer);
    const started = check();
    running = started;
    started.then(
      (outcome) => afterCheck(outcome.ok),
      () => afterCheck(false),
    );
    return started;
  }

  checkNow();
  return {
    checkNow,
    stop() {
      stopped = true;
      clearTimeout(timer);
    },
  };
}
