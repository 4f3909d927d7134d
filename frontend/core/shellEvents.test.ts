import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { listenToShellEvents, SHELL_EVENTS_RETRY_MS, type ShellEvent } from "./shellEvents";
import { enterShell, leaveShell } from "./testing/shellBridge";

const digest = "ab".repeat(32);
const opened = (target: string) => ({ type: "notification-opened", target });

type WaitingCall = { answer: (value: unknown) => void; fail: (reason: unknown) => void };
let calls: WaitingCall[] = [];

// The shell's side of the long poll: each call waits until the test answers it.
function shellWithWaitingCalls() {
  calls = [];
  const invoke = enterShell(() => new Promise((answer, fail) => calls.push({ answer, fail })));
  return { invoke, calls };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

let stops: Array<() => void> = [];
beforeEach(() => vi.useFakeTimers());
afterEach(async () => {
  stops.forEach((stop) => stop());
  stops = [];
  // With nobody listening, the loop ends at its next answer or pause, so the next test starts with none.
  calls.forEach((call) => call.answer({ events: [] }));
  await vi.advanceTimersByTimeAsync(SHELL_EVENTS_RETRY_MS);
  leaveShell();
  vi.useRealTimers();
});

function listen(handler: (event: ShellEvent) => void) {
  const stop = listenToShellEvents(handler);
  stops.push(stop);
  return stop;
}

describe("listening to the shell's events", () => {
  it("keeps one call waiting, shared by every listener, and hands each event to all of them", async () => {
    const { invoke, calls } = shellWithWaitingCalls();
    const first: ShellEvent[] = [];
    const second: ShellEvent[] = [];
    listen((event) => first.push(event));
    listen((event) => second.push(event));
    await settle();
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith("shell_events", {});

    calls[0]!.answer({ events: [opened(digest), opened("inbox")] });
    await settle();
    expect(first).toEqual([opened(digest), opened("inbox")]);
    expect(second).toEqual(first);
    expect(invoke).toHaveBeenCalledTimes(2);
  });

  it("passes over events it does not know and targets that are not the shell's", async () => {
    const { calls } = shellWithWaitingCalls();
    const seen: ShellEvent[] = [];
    listen((event) => seen.push(event));
    await settle();
    calls[0]!.answer({
      events: [
        { type: "lock-requested" },
        opened("INBOX"),
        opened("../../etc"),
        opened(digest.toUpperCase()),
        { type: "notification-opened", target: 7 },
        null,
        opened("inbox"),
      ],
    });
    await settle();
    expect(seen).toEqual([opened("inbox")]);
  });

  it("asks again only after a pause when a call fails or its answer cannot be read", async () => {
    const { invoke, calls } = shellWithWaitingCalls();
    const seen: ShellEvent[] = [];
    listen((event) => seen.push(event));
    await settle();
    calls[0]!.fail("command shell_events not found");
    await settle();
    expect(invoke).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(SHELL_EVENTS_RETRY_MS);
    expect(invoke).toHaveBeenCalledTimes(2);

    calls[1]!.answer({ events: Array.from({ length: 65 }, () => opened("inbox")) });
    await settle();
    expect(seen).toEqual([]);
    expect(invoke).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(SHELL_EVENTS_RETRY_MS);
    expect(invoke).toHaveBeenCalledTimes(3);
  });

  it("a handler that throws does not keep the event from the others or end the listening", async () => {
    const { invoke, calls } = shellWithWaitingCalls();
    const seen: ShellEvent[] = [];
    listen(() => {
      throw new Error("broken");
    });
    listen((event) => seen.push(event));
    await settle();
    calls[0]!.answer({ events: [opened("inbox")] });
    await settle();
    expect(seen).toEqual([opened("inbox")]);
    expect(invoke).toHaveBeenCalledTimes(2);
  });

  it("stops asking once nobody listens, and a stopped listener gets nothing", async () => {
    const { invoke, calls } = shellWithWaitingCalls();
    const seen: ShellEvent[] = [];
    const stop = listenToShellEvents((event) => seen.push(event));
    await settle();
    stop();
    calls[0]!.answer({ events: [opened("inbox")] });
    await settle();
    expect(seen).toEqual([]);
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it("asks nothing outside the shell", async () => {
    const invoke = vi.fn(() => new Promise(() => {}));
    globalThis.__HUSHBOX_BRIDGE__ = { invoke };
    listen(() => {});
    await settle();
    expect(invoke).not.toHaveBeenCalled();
  });
});
