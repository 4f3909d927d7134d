import { afterEach, describe, expect, it, vi } from "vitest";
import { toBase64, utf8Decode } from "../bytes";
import { generateKeyBundle, type KeyBundle } from "../keys";
import { openMailStore } from "../mailStore";
import { removeSealedStores } from "../sealedDatabase";
import { encodeKeyBundle, loadVault, saveVault, type VaultSealer } from "../vault";
import { type DayKey, dayAfter, dayNumber, verifyDayKey } from "./dayKey";
import { generateDayKeyIdentity } from "./dayKeyIdentity";
import { publishedDays } from "./dayWindows";
import { type DayKeyPublication, dayKeyUpkeep, type DayKeyUploader } from "./dayKeyUpkeep";

const ADDRESS = "uma@hushbox.test";
const FIRST_DAY = "2026-12-18";
const MS_PER_DAY = 86_400_000;
// Noon UTC of the day so many days after the first.
const dayLater = (days: number) => (dayNumber(FIRST_DAY)! + days) * MS_PER_DAY + MS_PER_DAY / 2;
const days = (bundle: KeyBundle) => bundle.dayKeys!.keys.map((key) => key.day);

afterEach(async () => {
  localStorage.clear();
  await removeSealedStores();
});

// What the upkeep did, in order, with every upload it was asked for.
function watched(answers: Array<Awaited<ReturnType<DayKeyUploader>> | Error> = []) {
  const sealed: KeyBundle[] = [];
  const uploads: DayKey[][] = [];
  const published: DayKeyPublication[] = [];
  const changed: KeyBundle[] = [];
  let resealFailures = 0;
  const sealer: VaultSealer = {
    reseal: async (bundle) => {
      if (resealFailures > 0) {
        resealFailures--;
        throw new Error("quota exceeded");
      }
      sealed.push(bundle);
    },
    // No backup is saved here.
    backupKey: {} as CryptoKey,
  };
  const upload: DayKeyUploader = async (_address, keys) => {
    uploads.push(keys);
    const answer = answers.shift() ?? { ok: true };
    if (answer instanceof Error) throw answer;
    return answer;
  };
  const reports = { bundleChanged: (bundle: KeyBundle) => changed.push(bundle), published: (p: DayKeyPublication) => published.push(p) };
  // Uploads run beside the upkeep; a test waits for the one it started.
  const settled = () => vi.waitFor(() => expect(published).toHaveLength(uploads.length));
  return { sealer, upload, reports, sealed, uploads, published, changed, settled, failReseals: (count: number) => (resealFailures = count) };
}

describe("a mailbox session's day-key upkeep", () => {
  it("leaves an identity of the older kind alone: nothing sealed, nothing uploaded", async () => {
    const older = await generateKeyBundle();
    const watch = watched();
    const upkeep = dayKeyUpkeep(ADDRESS, older, watch.sealer, watch.upload, watch.reports);
    expect(await upkeep.keepUp(dayLater(0))).toBe(older);
    expect(await upkeep.keepUp(dayLater(40))).toBe(older);
    expect([watch.sealed, watch.uploads, watch.changed]).toEqual([[], [], []]);
  });

  it("uploads the signed month once on opening, and again only when a new day changed the ring", async () => {
    const { bundle } = await generateDayKeyIdentity(dayLater(0));
    const watch = watched();
    const upkeep = dayKeyUpkeep(ADDRESS, bundle, watch.sealer, watch.upload, watch.reports);
    expect(await upkeep.keepUp(dayLater(0))).toBe(bundle);
    await watch.settled();
    expect(await upkeep.keepUp(dayLater(0) + 3_600_000)).toBe(bundle);
    expect(watch.sealed).toEqual([]);
    expect(watch.uploads).toHaveLength(1);
    expect(watch.uploads[0]!.map((key) => key.day)).toEqual(publishedDays(FIRST_DAY));
    expect(watch.uploads[0]!.every((key) => verifyDayKey(key, bundle.signing.publicKey) && key.address === ADDRESS)).toBe(true);

    const tomorrow = await upkeep.keepUp(dayLater(1));
    await watch.settled();
    expect(tomorrow.ratchetEpoch).toBe(1);
    expect(watch.changed).toEqual([tomorrow]);
    expect(watch.sealed).toEqual([tomorrow]);
    expect(watch.uploads.map((keys) => keys[0]!.day)).toEqual([FIRST_DAY, dayAfter(FIRST_DAY, 1)]);
    expect(watch.published).toEqual([{ outcome: "published" }, { outcome: "published" }]);
  });

  it("never fails the upkeep for an upload, reports a refusal, and tries again at the next upkeep until one is accepted", async () => {
    const { bundle } = await generateDayKeyIdentity(dayLater(0));
    const refusal = { ok: false as const, status: 409, error: "generation must be the address's highest generation or the one after it" };
    const watch = watched([new TypeError("Load failed"), refusal]);
    const upkeep = dayKeyUpkeep(ADDRESS, bundle, watch.sealer, watch.upload, watch.reports);
    for (let round = 0; round < 4; round++) {
      expect(await upkeep.keepUp(dayLater(0))).toBe(bundle);
      await watch.settled();
    }
    expect(watch.published).toEqual([
      { outcome: "unreachable" },
      { outcome: "refused", status: 409, error: refusal.error },
      { outcome: "published" },
    ]);
    expect(watch.uploads).toHaveLength(3);
  });

  it("uploads no key before its secret is sealed in the vault, and seals again at the next upkeep after a failed write", async () => {
    const { bundle } = await generateDayKeyIdentity(dayLater(0));
    const watch = watched();
    const upkeep = dayKeyUpkeep(ADDRESS, bundle, watch.sealer, watch.upload, watch.reports);
    watch.failReseals(1);
    const moved = await upkeep.keepUp(dayLater(2));
    expect(moved.ratchetEpoch).toBe(2);
    expect([watch.sealed, watch.uploads]).toEqual([[], []]);
    expect(await upkeep.keepUp(dayLater(2))).toBe(moved);
    await watch.settled();
    expect(watch.sealed).toEqual([moved]);
    expect(watch.uploads.map((keys) => keys.map((key) => key.day))).toEqual([publishedDays(dayAfter(FIRST_DAY, 2))]);
  });

  it("erases a day's secret 9 days on: the vault read back with the words holds none, and stored mail still reads", async () => {
    const { phrase, bundle } = await generateDayKeyIdentity(dayLater(0));
    const firstSecret = toBase64(bundle.dayKeys!.keys[0]!.pair.secretKey);
    const sealer = await saveVault(ADDRESS, bundle, phrase);
    const kept = { digest: "ab".repeat(32), subject: "read before the day expired" };
    await (await openMailStore<typeof kept>(ADDRESS, bundle)).addMany([kept], (item) => item);

    const watch = watched();
    const upkeep = dayKeyUpkeep(ADDRESS, bundle, sealer, watch.upload, watch.reports);
    const stillHeld = await upkeep.keepUp(dayLater(8));
    expect(days(stillHeld)[0]).toBe(FIRST_DAY);
    const erased = await upkeep.keepUp(dayLater(9));
    expect(days(erased)[0]).toBe(dayAfter(FIRST_DAY, 1));

    const reread = (await loadVault(phrase))!;
    expect(reread.address).toBe(ADDRESS);
    expect(days(reread.bundle)).toEqual(days(erased));
    expect(days(reread.bundle).every((day) => dayNumber(day)! > dayNumber(FIRST_DAY)!)).toBe(true);
    expect(reread.bundle.ratchetEpoch).toBe(9);
    expect(utf8Decode(encodeKeyBundle(reread.bundle))).not.toContain(firstSecret);
    expect(await (await openMailStore<typeof kept>(ADDRESS, reread.bundle)).list()).toEqual([kept]);
  });
});
