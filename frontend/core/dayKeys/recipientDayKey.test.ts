import { ed25519 } from "@noble/curves/ed25519.js";
import { describe, expect, it } from "vitest";
import { fromHex, toHex } from "../bytes";
import rfc8032 from "../testdata/ed25519-rfc8032.json";
import { type DayKey, signDayKey } from "./dayKey";
import { type DayKeyRefusal, recipientDayKey, type SeenGenerations } from "./recipientDayKey";

const secretOf = (name: string) => fromHex(rfc8032.cases.find((c) => c.name === name)!.secretKey);
const bobSecret = secretOf("TEST 1");
const bob = { address: "bob@hushbox.test", signingPublicKey: toHex(ed25519.getPublicKey(bobSecret)) };
const ratchetKey = (seed: number) => toHex(new Uint8Array(32).fill(seed));

const bobsKey = (day: string, generation = 0, changes: Partial<DayKey> = {}, secret = bobSecret): DayKey => ({
  ...signDayKey({ address: bob.address, day, generation, ratchetPublicKey: ratchetKey(generation + 1) }, secret),
  ...changes,
});

function seenGenerations(initial: Record<string, number> = {}): SeenGenerations & { kept: Record<string, number> } {
  const kept = { ...initial };
  return { kept, highest: (address) => kept[address], remember: async (address, generation) => void (kept[address] = generation) };
}

// The directory as a table of day → answer; every question is noted.
function directory(days: Record<string, unknown>) {
  const asked: string[] = [];
  const fetchDayKey = async (address: string, day: string) => {
    asked.push(`${address} ${day}`);
    return days[day] ?? null;
  };
  return { asked, fetchDayKey };
}

const justBeforeMidnight = Date.UTC(2026, 11, 18, 23, 59, 59, 999);
const midnight = Date.UTC(2026, 11, 19);

describe("the day a sender seals to", () => {
  it.each<[string, number, string[], string, number]>([
    ["today's key, a millisecond before midnight", justBeforeMidnight, ["2026-12-17", "2026-12-18", "2026-12-19"], "2026-12-18", 1],
    ["the new day's key, at midnight", midnight, ["2026-12-18", "2026-12-19", "2026-12-20"], "2026-12-19", 1],
    ["yesterday's key when today's is missing (the recipient's clock behind)", midnight, ["2026-12-18", "2026-12-20"], "2026-12-18", 2],
    ["tomorrow's key when today's and yesterday's are missing (the sender's clock behind)", justBeforeMidnight, ["2026-12-19"], "2026-12-19", 3],
  ])("%s", async (_, now, published, chosen, questions) => {
    const { asked, fetchDayKey } = directory(Object.fromEntries(published.map((day) => [day, bobsKey(day)])));
    const choice = await recipientDayKey(bob, fetchDayKey, seenGenerations(), now);
    expect(choice).toEqual({ ok: true, key: bobsKey(chosen) });
    expect(asked).toHaveLength(questions);
  });
});

describe("refusals", () => {
  const today = "2026-12-18";
  it.each<[string, Record<string, unknown>, Record<string, number>, DayKeyRefusal, string]>([
    ["no key for any day tried", { "2026-12-16": bobsKey("2026-12-16") }, {}, "no-day-key", "recipient has no key for today: they have not been online for a month"],
    ["a key signed by another identity", { [today]: bobsKey(today, 0, {}, secretOf("TEST 2")) }, {}, "not-signed-by-identity", "recipient's day key is not signed by their identity key"],
    ["a key whose signature covers another ratchet key", { [today]: bobsKey(today, 0, { ratchetPublicKey: ratchetKey(9) }) }, {}, "not-signed-by-identity", "recipient's day key is not signed by their identity key"],
    ["an unsigned key", { [today]: bobsKey(today, 0, { signature: "00".repeat(64) }) }, {}, "not-signed-by-identity", "recipient's day key is not signed by their identity key"],
    ["another address's key", { [today]: bobsKey(today, 0, { address: "carol@hushbox.test" }) }, {}, "malformed-day-key", "recipient's day key is malformed"],
    ["another day's key answered for today", { [today]: bobsKey("2026-12-19") }, {}, "malformed-day-key", "recipient's day key is malformed"],
    ["an answer that is no day key", { [today]: { ratchetPublicKey: ratchetKey(1) } }, {}, "malformed-day-key", "recipient's day key is malformed"],
    ["a generation below one already seen", { [today]: bobsKey(today, 1) }, { [bob.address]: 2 }, "replaced-generation", "recipient's day key is from a device they have replaced"],
  ])("%s", async (_, days, seenBefore, code, detail) => {
    const seen = seenGenerations(seenBefore);
    const choice = await recipientDayKey(bob, directory(days).fetchDayKey, seen, Date.UTC(2026, 11, 18, 12));
    expect(choice).toEqual({ ok: false, code, detail });
    expect(seen.kept).toEqual(seenBefore);
  });

  it("remembers a higher generation, after which the lower one is refused", async () => {
    const seen = seenGenerations({ [bob.address]: 0 });
    const noon = Date.UTC(2026, 11, 18, 12);
    expect((await recipientDayKey(bob, directory({ "2026-12-18": bobsKey("2026-12-18", 1) }).fetchDayKey, seen, noon)).ok).toBe(true);
    expect(seen.kept).toEqual({ [bob.address]: 1 });
    expect(await recipientDayKey(bob, directory({ "2026-12-18": bobsKey("2026-12-18", 0) }).fetchDayKey, seen, noon)).toMatchObject({
      ok: false,
      code: "replaced-generation",
    });
  });
});
