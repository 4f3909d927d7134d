import { createCipheriv, createDecipheriv, hkdfSync, pbkdf2Sync, randomBytes as nodeRandomBytes } from "node:crypto";
import { describe, expect, it } from "vitest";
import { concatBytes, toHex, utf8Decode, utf8Encode } from "../bytes";
import { dayAfter } from "../dayKeys/dayKey";
import { bundleForToday, newDayKeyRing } from "../dayKeys/dayKeyRing";
import { generateRatchetKeyPair, identityFromPhrase, type KeyBundle } from "../keys";
import { encodeKeyBundle } from "../vault";
import { backupKeyFromPhrase } from "./backupKey";
import { MAX_BACKUP_BYTES, MAX_BACKUP_ITEMS, openBackup, sealBackup } from "./backupFile";

// BIP-39 English test phrases (the vault's tests use the first too).
const WORDS = "legal winner thank year wave sausage worth useful legal winner thank yellow";
const OTHER_WORDS = "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";
const ADDRESS = "alice@hushbox.test";
const TODAY = "2026-12-18";

const HEADER_BYTES = 14 + 1 + 32 + 32 + 12;
const digest = (n: number) => n.toString(16).padStart(64, "0");
const mail = (n: number) => ({ digest: digest(n), envelope: { subject: "message " + n, body: "ü ".repeat(n) }, label: "verified" });

// A ring kept since ten days ago: the secrets of the two oldest days have expired today.
function tenDayOldBundle(): KeyBundle {
  const first = generateRatchetKeyPair();
  const started = dayAfter(TODAY, -10);
  return bundleForToday({ signing: identityFromPhrase(WORDS), ratchet: first, ratchetEpoch: 0, dayKeys: newDayKeyRing(started, first, 0) }, started);
}

// The format written again with Node's own primitives, independent of the code under test, so a
// test can seal any content it likes under the right words.
function sealIndependently(plaintext: Uint8Array, words = WORDS, version = 1): Uint8Array {
  const seed = pbkdf2Sync(words.normalize("NFKD"), "mnemonic", 2048, 64, "sha512");
  const salt = nodeRandomBytes(32);
  const key = Buffer.from(hkdfSync("sha256", seed, salt, "hushbox backup v1", 32));
  const check = Buffer.from(hkdfSync("sha256", seed, salt, "hushbox backup v1 words check", 32));
  const iv = nodeRandomBytes(12);
  const header = concatBytes(utf8Encode("HUSHBOX-BACKUP"), Uint8Array.of(version), salt, check, iv);
  const cipher = createCipheriv("aes-256-gcm", key, iv).setAAD(header);
  return concatBytes(header, cipher.update(plaintext), cipher.final(), cipher.getAuthTag());
}

function openIndependently(file: Uint8Array, words = WORDS): unknown {
  const seed = pbkdf2Sync(words.normalize("NFKD"), "mnemonic", 2048, 64, "sha512");
  const salt = file.subarray(15, 47);
  const key = Buffer.from(hkdfSync("sha256", seed, salt, "hushbox backup v1", 32));
  const decipher = createDecipheriv("aes-256-gcm", key, file.subarray(79, 91)).setAAD(file.subarray(0, HEADER_BYTES));
  decipher.setAuthTag(file.subarray(file.length - 16));
  return JSON.parse(utf8Decode(concatBytes(decipher.update(file.subarray(HEADER_BYTES, file.length - 16)), decipher.final())));
}

const contentWith = (overrides: Record<string, unknown>) => {
  const bundle = JSON.parse(utf8Decode(encodeKeyBundle(bundleForToday(tenDayOldBundle(), TODAY))));
  return utf8Encode(JSON.stringify({ address: ADDRESS, bundle, items: [mail(1)], ...overrides }));
};

describe("a backup file", () => {
  it("opens with the words it was sealed under, holding the address, the keys as of today and every item", async () => {
    const bundle = tenDayOldBundle();
    const items = [mail(1), mail(2), mail(3)];
    const file = await sealBackup({ address: ADDRESS, bundle, items }, await backupKeyFromPhrase(WORDS), TODAY);
    const opened = await openBackup(file, WORDS);
    expect(opened).toEqual({ ok: true, address: ADDRESS, bundle: expect.anything(), items });
    if (!opened.ok) return;
    expect(opened.bundle.signing).toEqual(bundle.signing);
    const days = opened.bundle.dayKeys!.keys.map((key) => key.day);
    expect(days[0]).toBe(dayAfter(TODAY, -8));
    expect(days).not.toContain(dayAfter(TODAY, -9));
    expect(days).not.toContain(dayAfter(TODAY, -10));
    // Every secret it still holds is one the device held, day for day.
    for (const key of opened.bundle.dayKeys!.keys.filter((key) => key.day < dayAfter(TODAY, 20))) {
      expect(bundle.dayKeys!.keys.find((held) => held.day === key.day)?.pair).toEqual(key.pair);
    }
  });

  it("keeps an older identity's one ratchet key as it is", async () => {
    const older: KeyBundle = { signing: identityFromPhrase(WORDS), ratchet: generateRatchetKeyPair(), ratchetEpoch: 3 };
    const file = await sealBackup({ address: ADDRESS, bundle: older, items: [] }, await backupKeyFromPhrase(WORDS), TODAY);
    expect(await openBackup(file, WORDS)).toEqual({ ok: true, address: ADDRESS, bundle: older, items: [] });
  });

  it("is the format written down in its header comment, readable by an independent implementation", async () => {
    const bundle = tenDayOldBundle();
    const file = await sealBackup({ address: ADDRESS, bundle, items: [mail(4)] }, await backupKeyFromPhrase(WORDS), TODAY);
    expect(utf8Decode(file.subarray(0, 14))).toBe("HUSHBOX-BACKUP");
    expect(file[14]).toBe(1);
    const content = openIndependently(file) as { address: string; items: unknown[]; bundle: { dayKeys: { keys: { day: string }[] } } };
    expect(content.address).toBe(ADDRESS);
    expect(content.items).toEqual([mail(4)]);
    expect(content.bundle.dayKeys.keys.map((key) => key.day)).not.toContain(dayAfter(TODAY, -9));
    // And what that implementation seals, this one opens.
    expect((await openBackup(sealIndependently(contentWith({})), WORDS)).ok).toBe(true);
  });

  it("shows neither the words nor any secret, and differs each time it is sealed", async () => {
    const bundle = tenDayOldBundle();
    const backupKey = await backupKeyFromPhrase(WORDS);
    const [one, two] = await Promise.all([1, 2].map(() => sealBackup({ address: ADDRESS, bundle, items: [mail(5)] }, backupKey, TODAY)));
    const hex = toHex(one!);
    for (const secret of [bundle.signing.secretKey, ...bundle.dayKeys!.keys.map((key) => key.pair.secretKey)]) {
      expect(hex).not.toContain(toHex(secret));
    }
    expect(hex).not.toContain(toHex(utf8Encode(WORDS.split(" ")[0]!)));
    expect(hex).not.toContain(toHex(utf8Encode(ADDRESS)));
    expect(toHex(two!)).not.toBe(hex);
  });

  it.each([
    ["other words", OTHER_WORDS],
    ["the words in another order", WORDS.split(" ").reverse().join(" ")],
    ["eleven words", WORDS.split(" ").slice(1).join(" ")],
    ["nothing", ""],
  ])("refuses %s as not its words", async (_name, words) => {
    const file = await sealBackup({ address: ADDRESS, bundle: tenDayOldBundle(), items: [] }, await backupKeyFromPhrase(WORDS), TODAY);
    expect(await openBackup(file, words)).toEqual({ ok: false, code: "wrongWords", detail: "this backup does not open with these words" });
  });

  describe("damaged", () => {
    const sealed = async () => sealBackup({ address: ADDRESS, bundle: tenDayOldBundle(), items: [mail(6)] }, await backupKeyFromPhrase(WORDS), TODAY);
    const flipped = (file: Uint8Array, at: number) => {
      const copy = file.slice();
      copy[at]! ^= 0x01;
      return copy;
    };

    it.each([
      ["the name", 0, "damaged"],
      ["the salt", 20, "wrongWords"],
      ["the words check", 50, "wrongWords"],
      ["the IV", 80, "damaged"],
      ["the content", HEADER_BYTES + 3, "damaged"],
      ["the tag", -1, "damaged"],
    ])("a changed byte in %s is refused", async (_name, at, code) => {
      const file = await sealed();
      expect(await openBackup(flipped(file, at < 0 ? file.length + at : at), WORDS)).toMatchObject({ ok: false, code });
    });

    it("refuses a file cut short anywhere, an empty one, and another version's", async () => {
      const file = await sealed();
      for (const length of [0, 1, 14, 15, HEADER_BYTES, HEADER_BYTES + 15, file.length - 1]) {
        expect(await openBackup(file.subarray(0, length), WORDS)).toMatchObject({ ok: false, code: "damaged" });
      }
      expect(await openBackup(sealIndependently(contentWith({}), WORDS, 2), WORDS)).toMatchObject({ ok: false, code: "unknownVersion" });
    });

    it("refuses a file larger than any backup before reading it", async () => {
      const huge = new Uint8Array(MAX_BACKUP_BYTES + 1);
      huge.set(utf8Encode("HUSHBOX-BACKUP"));
      huge[14] = 1;
      expect(await openBackup(huge, WORDS)).toEqual({ ok: false, code: "damaged", detail: "the file is larger than a backup can be" });
    });
  });

  describe("hostile content sealed under the right words", () => {
    const deep = "[".repeat(100_000) + "]".repeat(100_000);
    const tooMany = Array.from({ length: MAX_BACKUP_ITEMS + 1 }, (_, i) => ({ digest: digest(i) }));
    const ring = (keys: number) => ({
      generation: 0,
      firstDay: TODAY,
      keys: Array.from({ length: keys }, (_, i) => ({ day: dayAfter(TODAY, i), secretKey: "AA==", publicKey: "AA==" })),
    });
    const bundleWith = (dayKeys: unknown) => ({ ...JSON.parse(utf8Decode(encodeKeyBundle(tenDayOldBundle()))), dayKeys });

    it.each([
      ["not JSON", utf8Encode("{ not json")],
      ["not UTF-8 JSON", Uint8Array.of(0xff, 0xfe, 0x7b, 0x7d)],
      ["nested without end", utf8Encode(deep)],
      ["an array", utf8Encode("[]")],
      ["items nested without end", contentWith({ items: [JSON.parse("[".repeat(40) + "]".repeat(40))] })],
      ["no address", contentWith({ address: undefined })],
      ["an address too long", contentWith({ address: "a".repeat(321) })],
      ["items not a list", contentWith({ items: { digest: digest(1) } })],
      ["more items than a backup holds", contentWith({ items: tooMany })],
      ["an item without a digest", contentWith({ items: [{ envelope: null }] })],
      ["an item whose digest is not hex", contentWith({ items: [{ digest: "G".repeat(64) }] })],
      ["an item that is a list", contentWith({ items: [[digest(1)]] })],
      ["no keys", contentWith({ bundle: undefined })],
      ["keys without a signing pair", contentWith({ bundle: { ratchetEpoch: 0 } })],
      ["a ring of more days than any device keeps", contentWith({ bundle: bundleWith(ring(65)) })],
      ["a ring with a day that is not a date", contentWith({ bundle: bundleWith({ ...ring(1), keys: [{ day: "2026-02-30", secretKey: "AA==", publicKey: "AA==" }] }) })],
    ])("refuses %s as damaged", async (_name, content) => {
      expect(await openBackup(sealIndependently(content), WORDS)).toMatchObject({ ok: false, code: "damaged" });
    });
  });
});
