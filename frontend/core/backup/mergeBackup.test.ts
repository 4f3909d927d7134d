import { describe, expect, it } from "vitest";
import { dayAfter } from "../dayKeys/dayKey";
import type { KeyBundle, KeyPair } from "../keys";
import { mergeBackup } from "./mergeBackup";

const TODAY = "2026-12-18";
const pair = (tag: string, offset: number): KeyPair => ({
  secretKey: new TextEncoder().encode(tag + offset),
  publicKey: new TextEncoder().encode("public " + tag + offset),
});
const ringOf = (tag: string, generation: number, offsets: number[]) => ({
  generation,
  firstDay: dayAfter(TODAY, offsets[0]!),
  keys: offsets.map((offset) => ({ day: dayAfter(TODAY, offset), pair: pair(tag, offset) })),
});
const signing = pair("signing", 0);
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

// A restored device: its own generation from today on.
const restored: KeyBundle = { signing, ratchet: pair("new", 0), ratchetEpoch: 0, dayKeys: ringOf("new", 1, range(0, 30)) };
const keysByDay = (bundle: KeyBundle) => new Map(bundle.dayKeys!.keys.map((key) => [key.day, key.pair]));

describe("merging a backup's keys into a restored device", () => {
  it("keeps the device's ring for today and ahead and takes only the backup's still-polled past days", () => {
    const backup: KeyBundle = { signing, ratchet: pair("old", 0), ratchetEpoch: 20, dayKeys: ringOf("old", 0, range(-12, 30)) };
    const merged = mergeBackup(restored, backup, TODAY);
    const byDay = keysByDay(merged);
    const cases: Array<[number, KeyPair | undefined]> = [
      [-12, undefined], // expired: never taken
      [-9, undefined], // expired: ended more than 8 days ago
      [-8, pair("old", -8)],
      [-1, pair("old", -1)],
      [0, pair("new", 0)], // today stays the device's own
      [1, pair("new", 1)],
      [30, pair("new", 30)],
    ];
    for (const [offset, expected] of cases) expect(byDay.get(dayAfter(TODAY, offset)), "day " + offset).toEqual(expected);
    expect(merged.dayKeys!.keys.map((key) => key.day)).toEqual(range(-8, 30).map((offset) => dayAfter(TODAY, offset)));
    expect(merged.dayKeys!.generation).toBe(1);
    expect(merged.dayKeys!.firstDay).toBe(TODAY);
    expect([merged.signing, merged.ratchet, merged.ratchetEpoch]).toEqual([signing, restored.ratchet, 0]);
  });

  it("keeps a past day the device already holds, and takes one secret per day from a file listing a day twice", () => {
    const device: KeyBundle = { ...restored, dayKeys: ringOf("new", 1, range(-1, 30)) };
    const backup: KeyBundle = {
      signing,
      ratchet: pair("old", 0),
      ratchetEpoch: 0,
      dayKeys: { ...ringOf("old", 0, [-2, -1]), keys: [...ringOf("old", 0, [-2, -1]).keys, { day: dayAfter(TODAY, -2), pair: pair("twice", -2) }] },
    };
    const byDay = keysByDay(mergeBackup(device, backup, TODAY));
    expect(byDay.get(dayAfter(TODAY, -1))).toEqual(pair("new", -1));
    expect(byDay.get(dayAfter(TODAY, -2))).toEqual(pair("old", -2));
    expect(mergeBackup(device, backup, TODAY).dayKeys!.keys).toHaveLength(33);
  });

  it.each([
    ["a backup of an older identity (no ring)", restored, { signing, ratchet: pair("old", 0), ratchetEpoch: 4 }],
    ["a device without a ring", { signing, ratchet: pair("new", 0), ratchetEpoch: 0 }, { ...restored, dayKeys: ringOf("old", 0, [-3]) }],
    ["a backup with only expired past days", restored, { ...restored, dayKeys: ringOf("old", 0, [-20, -9]) }],
  ])("leaves the device's bundle as it is for %s", (_name, device, backup) => {
    expect(mergeBackup(device, backup, TODAY)).toBe(device);
  });
});
