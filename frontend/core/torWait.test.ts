// The watch over requests that wait for Tor: when it asks the shell, and what
// it makes of answers it cannot read.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createTorWaitWatch, TOR_STATUS_POLL_MS } from "./torWait";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function pendingRequest() {
  let settle!: () => void;
  const request = new Promise<void>((resolve) => (settle = resolve));
  return { request, settle };
}

describe("createTorWaitWatch", () => {
  it("asks only while a request waits past an interval, once per interval, however many requests wait", async () => {
    const watch = createTorWaitWatch();
    const shown: Array<number | null> = [];
    watch.subscribe((progress) => shown.push(progress));
    const askStatus = vi.fn(async () => ({ progress: 30, ready: false }));

    await vi.advanceTimersByTimeAsync(TOR_STATUS_POLL_MS * 3);
    expect(askStatus).not.toHaveBeenCalled();

    const quick = pendingRequest();
    const answered = watch.track(quick.request, askStatus);
    await vi.advanceTimersByTimeAsync(TOR_STATUS_POLL_MS - 1);
    quick.settle();
    await answered;
    await vi.advanceTimersByTimeAsync(TOR_STATUS_POLL_MS * 3);
    expect(askStatus).not.toHaveBeenCalled();
    expect(shown.every((progress) => progress === null)).toBe(true);

    const one = pendingRequest();
    const two = pendingRequest();
    const tracked = [watch.track(one.request, askStatus), watch.track(two.request, askStatus)];
    await vi.advanceTimersByTimeAsync(TOR_STATUS_POLL_MS * 2);
    expect(askStatus).toHaveBeenCalledTimes(2);
    one.settle();
    await tracked[0];
    expect(shown.at(-1)).toBe(30);
    two.settle();
    await tracked[1];
    expect(shown.at(-1)).toBeNull();
    await vi.advanceTimersByTimeAsync(TOR_STATUS_POLL_MS * 3);
    expect(askStatus).toHaveBeenCalledTimes(2);
    expect(shown.at(-1)).toBeNull();
  });

  it.each([
    ["a refusal (a shell without the command)", () => Promise.reject("command tor_status not found")],
    ["a bridge that throws", () => {
      throw new Error("no bridge");
    }],
    ["no object", async () => "45"],
    ["a percentage that is text", async () => ({ progress: "45", ready: false })],
    ["a percentage above 100", async () => ({ progress: 101, ready: false })],
    ["a fractional percentage", async () => ({ progress: 4.5, ready: false })],
    ["no readiness", async () => ({ progress: 45 })],
  ])("shows nothing and stops asking on %s", async (_, askStatus) => {
    const watch = createTorWaitWatch();
    const shown: Array<number | null> = [];
    watch.subscribe((progress) => shown.push(progress));
    const ask = vi.fn(askStatus);
    const waiting = pendingRequest();
    const tracked = watch.track(waiting.request, ask);
    await vi.advanceTimersByTimeAsync(TOR_STATUS_POLL_MS * 3);
    expect(ask).toHaveBeenCalledTimes(1);
    expect(shown.every((progress) => progress === null)).toBe(true);
    waiting.settle();
    await tracked;
  });
});
