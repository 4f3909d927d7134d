import { ed25519 } from "@noble/curves/ed25519.js";
import { describe, expect, it } from "vitest";
import { toBase64, toHex } from "../bytes";
import type { KeyBundle, KeyPair } from "../keys";
import { encodeKeyBundle } from "../vault";
import { verifyDayKey } from "./dayKey";
import { bundleForToday, newDayKeyRing, polledPairs, signedDayKeys } from "./dayKeyRing";
import { publishedDays } from "./dayWindows";

const pairOf = (byte: number): KeyPair => ({ secretKey: new Uint8Array(32).fill(byte), publicKey: new Uint8Array(32).fill(byte + 1) });
const signingSecret = new Uint8Array(32).fill(7);
const firstPair = pairOf(0x10);
const newIdentity: KeyBundle = {
  signing: { secretKey: signingSecret, publicKey: ed25519.getPublicKey(signingSecret) },
  ratchet: firstPair,
  ratchetEpoch: 0,
  dayKeys: newDayKeyRing("2026-12-18", firstPair, 0),
};
const days = (bundle: KeyBundle) => bundle.dayKeys!.keys.map((key) => key.day);

describe("a day-key ring kept over time", () => {
  it("tops a new identity up to 31 days, its first key kept as today's", () => {
    const today = bundleForToday(newIdentity, "2026-12-18");
    expect(days(today)).toEqual(publishedDays("2026-12-18"));
    expect(today.dayKeys!.keys[0]!.pair).toBe(firstPair);
    expect(today.ratchet).toBe(firstPair);
    expect(today.ratchetEpoch).toBe(0);
    expect(new Set(today.dayKeys!.keys.map((key) => toHex(key.pair.secretKey))).size).toBe(31);
  });

  it("erases a day's secret 8 days after the day ended, and moves the ratchet key to today's", () => {
    const first = bundleForToday(newIdentity, "2026-12-18");
    const stillKept = bundleForToday(first, "2026-12-26");
    expect(days(stillKept)[0]).toBe("2026-12-18");
    const erased = bundleForToday(stillKept, "2026-12-27");
    expect(days(erased)[0]).toBe("2026-12-19");
    expect(days(erased).at(-1)).toBe("2027-01-26");
    expect(erased.ratchetEpoch).toBe(9);
    expect(erased.ratchet).toBe(erased.dayKeys!.keys.find((key) => key.day === "2026-12-27")!.pair);
    // What the vault would hold holds the first day's secret nowhere, not as the ratchet key either.
    const sealed = new TextDecoder().decode(encodeKeyBundle(erased));
    expect(sealed).not.toContain(toBase64(firstPair.secretKey));
    // Keys made before stay the same keys.
    expect(erased.dayKeys!.keys.find((key) => key.day === "2027-01-17")!.pair).toBe(
      first.dayKeys!.keys.find((key) => key.day === "2027-01-17")!.pair,
    );
  });

  it("after a month away, erases everything expired and makes the whole month ahead", () => {
    const back = bundleForToday(bundleForToday(newIdentity, "2026-12-18"), "2027-03-01");
    expect(days(back)).toEqual(publishedDays("2027-03-01"));
    expect(back.ratchetEpoch).toBe(73);
  });

  it("leaves an identity without day keys as it is", () => {
    const older: KeyBundle = { ...newIdentity, dayKeys: undefined };
    expect(bundleForToday(older, "2027-03-01")).toBe(older);
    expect(polledPairs(older, "2027-03-01")).toEqual([older.ratchet]);
    expect(signedDayKeys(older, "ann@hushbox.test", "2027-03-01")).toEqual([]);
  });
});

describe("what the ring gives out", () => {
  const bundle = bundleForToday(bundleForToday(newIdentity, "2026-12-18"), "2026-12-22");
  it("signs every day published from today on, under the identity and the ring's generation", () => {
    const signed = signedDayKeys(bundle, "ann@hushbox.test", "2026-12-22");
    expect(signed.map((key) => key.day)).toEqual(publishedDays("2026-12-22"));
    for (const key of signed) {
      expect(key).toMatchObject({ address: "ann@hushbox.test", generation: 0 });
      expect(verifyDayKey(key, bundle.signing.publicKey)).toBe(true);
    }
  });

  it("polls the mailboxes of the days it still holds from 8 days ago to tomorrow", () => {
    const polled = polledPairs(bundle, "2026-12-22");
    const expected = ["2026-12-18", "2026-12-19", "2026-12-20", "2026-12-21", "2026-12-22", "2026-12-23"];
    expect(polled).toEqual(bundle.dayKeys!.keys.filter((key) => expected.includes(key.day)).map((key) => key.pair));
  });
});
