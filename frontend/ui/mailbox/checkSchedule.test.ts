import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type CheckOutcome, LONGEST_BACK_OFF_MS, startCheckSchedule, waitBeforeNextCheck } from "./checkSchedule";

const MINUTE = 60_000;

describe("wait before the next check", () => {
  it.each<[string, number, number, number, number]>([
    ["the default interval, no jitter drawn", 5, 0, 0, 5 * MINUTE],
    ["the default interval, half the jitter", 5, 0, 0.5, 4.5 * MINUTE],
    ["the shortest interval", 1, 0, 0, MINUTE],
    ["the longest interval", 60, 0, 0, 60 * MINUTE],
    ["one failure doubles it", 5, 1, 0, 10 * MINUTE],
    ["two failures double it twice", 5, 2, 0, 20 * MINUTE],
    ["three failures reach half an hour", 5, 3, 0, 30 * MINUTE],
    ["many failures stay at half an hour", 5, 40, 0, 30 * MINUTE],
    ["failures beyond any power of two stay at half an hour", 5, 5000, 0, 30 * MINUTE],
    ["four failures at one minute", 1, 4, 0, 16 * MINUTE],
    ["five failures at one minute reach half an hour", 1, 5, 0, 30 * MINUTE],
    ["back-off jittered too", 5, 2, 0.5, 18 * MINUTE],
    ["an interval above half an hour is never shortened by a failure", 45, 1, 0, 45 * MINUTE],
    ["the longest interval after failures", 60, 3, 0, 60 * MINUTE],
    ["a damaged interval of zero", 0, 0, 0, MINUTE],
    ["a negative interval", -5, 0, 0, MINUTE],
    ["an interval beyond the longest", 1e9, 0, 0, 60 * MINUTE],
    ["an interval that is no number", Number.NaN, 0, 0, 5 * MINUTE],
    ["an infinite interval", Number.POSITIVE_INFINITY, 0, 0, 5 * MINUTE],
  ])("%s", (_case, interval, failures, random, wait) => {
    expect(waitBeforeNextCheck(interval, failures, random)).toBe(wait);
  });

  it("draws every wait between four fifths of its base and the base itself", () => {
    const randoms = [0, 1e-9, 0.1, 0.25, 0.5, 0.75, 0.9, 0.999999999];
    for (const [interval, failures, base] of [
      [1, 0, MINUTE],
      [5, 0, 5 * MINUTE],
      [7, 1, 14 * MINUTE],
      [60, 0, 60 * MINUTE],
      [5, 9, LONGEST_BACK_OFF_MS],
    ] as const) {
      const waits = randoms.map((random) => waitBeforeNextCheck(interval, failures, random));
      for (const wait of waits) {
        expect(wait).toBeGreaterThanOrEqual(Math.floor(base * 0.8));
        expect(wait).toBeLessThanOrEqual(base);
      }
      expect(new Set(waits).size).toBe(randoms.length - 1);
    }
  });
});

// A check whose outcome the test gives when it chooses.
function controlledChecks() {
  const started: number[] = [];
  const pending: Array<(outcome: CheckOutcome | Error) => void> = [];
  const check = vi.fn(
    () =>
      new Promise<CheckOutcome>((resolve, reject) => {
        started.push(Date.now());
        pending.push((outcome) => (outcome instanceof Error ? reject(outcome) : resolve(outcome)));
      }),
  );
  const finish = async (outcome: CheckOutcome | Error) => {
    pending.shift()!(outcome);
    await vi.advanceTimersByTimeAsync(0);
  };
  return { check, started, finish };
}

describe("check schedule", () => {
  const START = Date.UTC(2026, 0, 1, 9);
  let interval = 5;
  let random = 0;
  const settings = { intervalMinutes: () => interval, random: () => random };
  const minutesSinceStart = (times: number[]) => times.map((time) => (time - START) / MINUTE);

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(START);
    interval = 5;
    random = 0;
  });
  afterEach(() => vi.useRealTimers());

  it("checks at once, then a wait after each check ends", async () => {
    const { check, started, finish } = controlledChecks();
    random = 0.5;
    startCheckSchedule(check, settings);
    expect(minutesSinceStart(started)).toEqual([0]);
    await vi.advanceTimersByTimeAsync(2 * MINUTE);
    await finish({ ok: true });
    await vi.advanceTimersByTimeAsync(4.5 * MINUTE - 1);
    expect(check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(minutesSinceStart(started)).toEqual([0, 6.5]);
  });

  it("doubles the wait on each failure up to half an hour, a thrown check counting as one, and goes back on success", async () => {
    const { started, finish, check } = controlledChecks();
    startCheckSchedule(check, settings);
    const outcomes: Array<CheckOutcome | Error> = [
      { ok: true },
      { ok: false },
      new Error("relay poll failed: 502"),
      { ok: false },
      { ok: false },
      { ok: false },
      { ok: true },
      { ok: true },
    ];
    for (const outcome of outcomes) {
      await finish(outcome);
      await vi.advanceTimersToNextTimerAsync();
    }
    const gaps = minutesSinceStart(started).map((minute, i, all) => minute - (all[i - 1] ?? 0));
    expect(gaps).toEqual([0, 5, 10, 20, 30, 30, 30, 5, 5]);
  });

  it("runs one check at a time: asking during a check joins it, and no timer starts another", async () => {
    const { check, started, finish } = controlledChecks();
    const schedule = startCheckSchedule(check, settings);
    const asked = schedule.checkNow();
    await vi.advanceTimersByTimeAsync(60 * MINUTE);
    expect(schedule.checkNow()).toBe(asked);
    expect(check).toHaveBeenCalledTimes(1);
    await finish({ ok: true });
    await expect(asked).resolves.toEqual({ ok: true });
    await vi.advanceTimersByTimeAsync(5 * MINUTE);
    expect(minutesSinceStart(started)).toEqual([0, 65]);
  });

  it("checks at once when asked between checks, and waits a whole interval after that check", async () => {
    const { check, started, finish } = controlledChecks();
    const schedule = startCheckSchedule(check, settings);
    await finish({ ok: true });
    await vi.advanceTimersByTimeAsync(3 * MINUTE);
    schedule.checkNow();
    await finish({ ok: true });
    await vi.advanceTimersByTimeAsync(5 * MINUTE - 1);
    expect(minutesSinceStart(started)).toEqual([0, 3]);
    await vi.advanceTimersByTimeAsync(1);
    expect(minutesSinceStart(started)).toEqual([0, 3, 8]);
  });

  it("resets the back-off when a check asked for succeeds", async () => {
    const { check, started, finish } = controlledChecks();
    const schedule = startCheckSchedule(check, settings);
    await finish({ ok: false });
    await vi.advanceTimersByTimeAsync(10 * MINUTE);
    await finish({ ok: false });
    await vi.advanceTimersByTimeAsync(MINUTE);
    schedule.checkNow();
    await finish({ ok: true });
    await vi.advanceTimersByTimeAsync(5 * MINUTE);
    expect(minutesSinceStart(started)).toEqual([0, 10, 11, 16]);
  });

  it("takes a changed interval from the next wait on", async () => {
    const { check, started, finish } = controlledChecks();
    startCheckSchedule(check, settings);
    await finish({ ok: true });
    interval = 1;
    await vi.advanceTimersByTimeAsync(5 * MINUTE);
    await finish({ ok: true });
    await vi.advanceTimersByTimeAsync(MINUTE);
    expect(minutesSinceStart(started)).toEqual([0, 5, 6]);
  });

  it("starts nothing more once stopped, whether idle or with a check running", async () => {
    const idle = controlledChecks();
    const first = startCheckSchedule(idle.check, settings);
    await idle.finish({ ok: true });
    first.stop();
    await vi.advanceTimersByTimeAsync(120 * MINUTE);
    expect(idle.check).toHaveBeenCalledTimes(1);

    const busy = controlledChecks();
    const second = startCheckSchedule(busy.check, settings);
    second.stop();
    await busy.finish({ ok: false });
    await vi.advanceTimersByTimeAsync(120 * MINUTE);
    expect(busy.check).toHaveBeenCalledTimes(1);
  });
});
