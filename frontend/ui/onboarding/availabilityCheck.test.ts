import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type ClaimStatus, createAvailabilityCheck } from "./availabilityCheck";

interface Pending {
  address: string;
  answer(taken: boolean): void;
  fail(error: Error): void;
}

function harness() {
  const requests: Pending[] = [];
  const reports: [string | null, ClaimStatus][] = [];
  const exists = (address: string) =>
    new Promise<boolean>((resolve, reject) => requests.push({ address, answer: resolve, fail: reject }));
  const check = createAvailabilityCheck(exists, (candidate, status) => reports.push([candidate, status]));
  return { check, requests, reports, last: () => reports[reports.length - 1] };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("availability check", () => {
  it("waits 300 ms of rest, then asks once and reports the answer", async () => {
    const { check, requests, last } = harness();
    check.update("alice@x.test");
    expect(last()).toEqual(["alice@x.test", "checking"]);
    await vi.advanceTimersByTimeAsync(299);
    expect(requests).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(requests.map((r) => r.address)).toEqual(["alice@x.test"]);
    requests[0]!.answer(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(last()).toEqual(["alice@x.test", "available"]);
  });

  it.each<[string, (p: Pending) => void, ClaimStatus]>([
    ["an existing entry", (p) => p.answer(true), "taken"],
    ["a failed check", (p) => p.fail(new Error("exists check failed: 500")), "error"],
  ])("reports %s", async (_, settle, status) => {
    const { check, requests, last } = harness();
    check.update("bob@x.test");
    await vi.advanceTimersByTimeAsync(300);
    settle(requests[0]!);
    await vi.advanceTimersByTimeAsync(0);
    expect(last()).toEqual(["bob@x.test", status]);
  });

  it("sends one request for a name typed quickly", async () => {
    const { check, requests } = harness();
    for (const name of ["ali", "alic", "alice"]) {
      check.update(name + "@x.test");
      await vi.advanceTimersByTimeAsync(120);
    }
    await vi.advanceTimersByTimeAsync(300);
    expect(requests.map((r) => r.address)).toEqual(["alice@x.test"]);
  });

  it("drops an earlier answer that arrives after a later change", async () => {
    const { check, requests, reports, last } = harness();
    check.update("ali@x.test");
    await vi.advanceTimersByTimeAsync(300);
    check.update("alice@x.test");
    await vi.advanceTimersByTimeAsync(300);
    requests[1]!.answer(false);
    await vi.advanceTimersByTimeAsync(0);
    requests[0]!.answer(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(last()).toEqual(["alice@x.test", "available"]);
    expect(reports.some(([candidate, status]) => candidate === "ali@x.test" && status === "taken")).toBe(false);
  });

  it("starts nothing for the same candidate and keeps its status", async () => {
    const { check, requests, reports } = harness();
    check.update("bob@x.test");
    await vi.advanceTimersByTimeAsync(300);
    requests[0]!.answer(true);
    await vi.advanceTimersByTimeAsync(0);
    const before = reports.length;
    check.update("bob@x.test");
    await vi.advanceTimersByTimeAsync(1000);
    expect(reports.length).toBe(before);
    expect(requests).toHaveLength(1);
  });

  it("goes idle for an invalid name and cancels the pending timer", async () => {
    const { check, requests, last } = harness();
    check.update("bob@x.test");
    check.update(null);
    expect(last()).toEqual([null, "idle"]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(requests).toHaveLength(0);
  });

  it("drops everything once disposed", async () => {
    const { check, requests, reports } = harness();
    check.update("bob@x.test");
    await vi.advanceTimersByTimeAsync(300);
    check.update("carol@x.test");
    check.dispose();
    await vi.advanceTimersByTimeAsync(1000);
    requests[0]!.answer(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(requests).toHaveLength(1);
    expect(reports[reports.length - 1]).toEqual(["carol@x.test", "checking"]);
  });
});
