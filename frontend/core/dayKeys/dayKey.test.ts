import { describe, expect, it } from "vitest";
import { fromHex, toHex } from "../bytes";
import rfc8032 from "../testdata/ed25519-rfc8032.json";
import vectors from "../testdata/day-keys.json";
import { dayAfter, dayKeyMessage, dayNumber, readDayKey, signDayKey, utcDay, verifyDayKey } from "./dayKey";

const secretOf = (name: string) => fromHex(rfc8032.cases.find((c) => c.name === name)!.secretKey);

describe("day keys made in Python", () => {
  it.each(vectors.cases)("signs and verifies $dayKey.address on $dayKey.day, generation $dayKey.generation", ({ signedBy, signingPublicKey, dayNumber: number, message, dayKey }) => {
    expect(dayNumber(dayKey.day)).toBe(number);
    expect(toHex(dayKeyMessage(dayKey))).toBe(message);
    const { signature, ...unsigned } = dayKey;
    expect(signDayKey(unsigned, secretOf(signedBy))).toEqual(dayKey);
    expect(verifyDayKey(dayKey, fromHex(signingPublicKey))).toBe(true);
  });

  it("refuses a key whose any signed field changed, or another identity's signature", () => {
    const [{ dayKey, signingPublicKey }, , , other] = vectors.cases;
    const key = fromHex(signingPublicKey);
    for (const changed of [
      { ...dayKey, address: "alicf@hushbox.test" },
      { ...dayKey, day: "1970-01-02" },
      { ...dayKey, generation: 1 },
      { ...dayKey, ratchetPublicKey: other!.dayKey.ratchetPublicKey },
    ]) {
      expect(verifyDayKey(changed, key)).toBe(false);
    }
    expect(verifyDayKey(dayKey, fromHex(other!.signingPublicKey))).toBe(false);
  });
});

describe("days", () => {
  it.each<[string, number | null]>([
    ["1970-01-01", 0],
    ["2024-02-29", 19782],
    ["2026-12-18", 20805],
    ["2023-02-29", null],
    ["2026-13-01", null],
    ["2026-12-32", null],
    ["2026-1-18", null],
    ["1969-12-31", null],
    ["2026-12-18T00:00", null],
    [" 2026-12-18", null],
  ])("%j is day %j", (day, number) => {
    expect(dayNumber(day)).toBe(number);
  });

  it("names the UTC day of a moment, on both sides of midnight, and counts across months and years", () => {
    expect(utcDay(Date.UTC(2026, 11, 31, 23, 59, 59, 999))).toBe("2026-12-31");
    expect(utcDay(Date.UTC(2027, 0, 1))).toBe("2027-01-01");
    expect(dayAfter("2026-12-31", 1)).toBe("2027-01-01");
    expect(dayAfter("2024-03-01", -1)).toBe("2024-02-29");
    expect(dayAfter("2026-12-18", 31)).toBe("2027-01-18");
  });
});

describe("reading a day key", () => {
  const { dayKey } = vectors.cases[1]!;
  it.each<[string, unknown, string]>([
    ["an array", [dayKey], "not an object"],
    ["null", null, "not an object"],
    ["an extra member", { ...dayKey, epoch: 1 }, "epoch"],
    ["no address", { ...dayKey, address: undefined }, "address"],
    ["an unreal day", { ...dayKey, day: "2026-02-30" }, "day"],
    ["a fractional generation", { ...dayKey, generation: 0.5 }, "generation"],
    ["a negative generation", { ...dayKey, generation: -1 }, "generation"],
    ["a generation beyond 32 bits", { ...dayKey, generation: 2 ** 32 }, "generation"],
    ["a generation as text", { ...dayKey, generation: "0" }, "generation"],
    ["an upper-case key", { ...dayKey, ratchetPublicKey: dayKey.ratchetPublicKey.toUpperCase() }, "ratchetPublicKey"],
    ["a short signature", { ...dayKey, signature: dayKey.signature.slice(2) }, "signature"],
  ])("refuses %s", (_, value, member) => {
    expect(readDayKey(value)).toEqual({ ok: false, member });
  });

  it("reads a well-formed one as it is", () => {
    expect(readDayKey(JSON.parse(JSON.stringify(dayKey)))).toEqual({ ok: true, key: dayKey });
  });
});
