import { renderHook } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { watchForIdle } from "./idleWatch";
import { useAutoLock } from "./useAutoLock";

const IDLE_MS = 5 * 60_000;

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const act = (name: string) => window.dispatchEvent(new Event(name));

describe("idle watch", () => {
  it("calls once the limit has passed without activity, and only then", () => {
    const onIdle = vi.fn();
    watchForIdle(window, IDLE_MS, onIdle);
    vi.advanceTimersByTime(IDLE_MS - 1);
    expect(onIdle).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(onIdle).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(10 * IDLE_MS);
    act("keydown");
    expect(onIdle).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each(["keydown", "pointermove", "pointerdown"])("starts the wait again on %s", (name) => {
    const onIdle = vi.fn();
    watchForIdle(window, IDLE_MS, onIdle);
    vi.advanceTimersByTime(IDLE_MS - 1000);
    act(name);
    vi.advanceTimersByTime(IDLE_MS - 1);
    expect(onIdle).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(onIdle).toHaveBeenCalledTimes(1);
  });

  it.each(["focus", "visibilitychange", "scroll"])("does not count %s as someone using the window", (name) => {
    const onIdle = vi.fn();
    watchForIdle(window, IDLE_MS, onIdle);
    vi.advanceTimersByTime(IDLE_MS - 1000);
    act(name);
    vi.advanceTimersByTime(1000);
    expect(onIdle).toHaveBeenCalledTimes(1);
  });

  it("sees activity that a handler of the page stops", () => {
    const onIdle = vi.fn();
    watchForIdle(window, IDLE_MS, onIdle);
    const field = document.body.appendChild(document.createElement("input"));
    field.addEventListener("keydown", (event) => event.stopPropagation());
    vi.advanceTimersByTime(IDLE_MS - 1000);
    field.dispatchEvent(new Event("keydown", { bubbles: true }));
    vi.advanceTimersByTime(1000);
    expect(onIdle).not.toHaveBeenCalled();
    field.remove();
  });

  it("keeps one timer however much the pointer moves", () => {
    watchForIdle(window, IDLE_MS, vi.fn());
    for (let move = 0; move < 1000; move++) {
      vi.advanceTimersByTime(100);
      act("pointermove");
    }
    expect(vi.getTimerCount()).toBe(1);
  });

  it("calls at the first activity after a silence longer than the limit that no timer saw (the computer slept)", () => {
    const onIdle = vi.fn();
    watchForIdle(window, IDLE_MS, onIdle);
    vi.setSystemTime(Date.now() + IDLE_MS + 1);
    expect(onIdle).not.toHaveBeenCalled();
    act("pointermove");
    expect(onIdle).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("never calls once stopped, and no longer listens", () => {
    const onIdle = vi.fn();
    const stop = watchForIdle(window, IDLE_MS, onIdle);
    vi.advanceTimersByTime(IDLE_MS - 1);
    stop();
    vi.setSystemTime(Date.now() + 10 * IDLE_MS);
    act("keydown");
    vi.advanceTimersByTime(10 * IDLE_MS);
    expect(onIdle).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("auto-lock", () => {
  it("locks after the chosen minutes of idleness, the wait starting again on activity", () => {
    const lock = vi.fn();
    renderHook(() => useAutoLock(5, lock));
    vi.advanceTimersByTime(4 * 60_000);
    act("pointerdown");
    vi.advanceTimersByTime(5 * 60_000 - 1);
    expect(lock).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(lock).toHaveBeenCalledTimes(1);
  });

  it("never locks when Never is chosen", () => {
    const lock = vi.fn();
    renderHook(() => useAutoLock(null, lock));
    expect(vi.getTimerCount()).toBe(0);
    vi.setSystemTime(Date.now() + 24 * 60 * 60_000);
    act("keydown");
    vi.advanceTimersByTime(24 * 60 * 60_000);
    expect(lock).not.toHaveBeenCalled();
  });

  it("follows a changed choice from the moment it is made, and stops with the mailbox", () => {
    const lock = vi.fn();
    const { rerender, unmount } = renderHook(({ minutes }) => useAutoLock(minutes, lock), { initialProps: { minutes: 15 as number | null } });
    vi.advanceTimersByTime(10 * 60_000);
    rerender({ minutes: 5 });
    vi.advanceTimersByTime(5 * 60_000 - 1);
    expect(lock).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(lock).toHaveBeenCalledTimes(1);

    rerender({ minutes: null });
    rerender({ minutes: 30 });
    unmount();
    vi.advanceTimersByTime(60 * 60_000);
    expect(lock).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
  });
});
