// A backup saved from one device's open mailbox and restored on another, through the shell's
// save and open commands (played by the test), the real mail store and the real vault.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fromBase64 } from "../bytes";
import { dayAfter, utcDay } from "../dayKeys/dayKey";
import { bundleForToday, newDayKeyRing } from "../dayKeys/dayKeyRing";
import { generateRatchetKeyPair, identityFromPhrase, type KeyBundle } from "../keys";
import { openMailStore, type StoredMail } from "../mailStore";
import { removeSealedStores } from "../sealedDatabase";
import { enterShell, leaveShell } from "../testing/shellBridge";
import { clearVault, loadVault, saveVault, type UnlockedVault } from "../vault";
import { openBackup } from "./backupFile";
import { restoreBackup } from "./restoreBackup";
import { saveBackup } from "./saveBackup";

const WORDS = "legal winner thank year wave sausage worth useful legal winner thank yellow";
const OTHER_WORDS = "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";
const ADDRESS = "alice@hushbox.test";
const NOW = Date.UTC(2026, 11, 18, 15, 30);
const TODAY = utcDay(NOW);

interface Mail extends StoredMail {
  subject: string;
}
const mail = (n: number): Mail => ({ digest: n.toString(16).padStart(64, "0"), subject: "message " + n });
const keep = (item: Mail) => item;

// The old device: a ring of generation 0 kept for ten days.
function oldDeviceBundle(): KeyBundle {
  const started = dayAfter(TODAY, -10);
  const first = generateRatchetKeyPair();
  return bundleForToday(
    bundleForToday({ signing: identityFromPhrase(WORDS), ratchet: first, ratchetEpoch: 0, dayKeys: newDayKeyRing(started, first, 0) }, started),
    TODAY,
  );
}

// The new device after the words restored the identity: generation 1 from today on.
async function restoredDevice(): Promise<UnlockedVault> {
  const first = generateRatchetKeyPair();
  const bundle = bundleForToday({ signing: identityFromPhrase(WORDS), ratchet: first, ratchetEpoch: 0, dayKeys: newDayKeyRing(TODAY, first, 1) }, TODAY);
  return { address: ADDRESS, bundle, sealer: await saveVault(ADDRESS, bundle, WORDS) };
}

// Saves from the old device through the stand-in shell and gives back the file it was handed.
async function savedFile(bundle: KeyBundle, items: Mail[]): Promise<Uint8Array> {
  const store = await openMailStore<Mail>(ADDRESS, bundle);
  await store.addMany(items, keep);
  const sealer = await saveVault(ADDRESS, bundle, WORDS);
  const invoke = enterShell(async () => ({ outcome: "saved" }));
  expect(await saveBackup({ address: ADDRESS, bundle, backupKey: sealer.backupKey }, store, NOW)).toEqual({ ok: true });
  const [command, args] = invoke.mock.calls[0]!;
  expect(command).toBe("save_file");
  expect(args.name).toBe("hushbox backup 2026-12-18.hbk");
  leaveShell();
  // The old device is gone: nothing of it stays on this one.
  clearVault();
  await removeSealedStores();
  return fromBase64(args.bytes as string);
}

beforeEach(() => localStorage.clear());
afterEach(async () => {
  leaveShell();
  await removeSealedStores();
});

describe("an encrypted backup from one device to another", () => {
  it("brings the mail back once per message and the still-polled past days' secrets into the resealed vault", async () => {
    const old = oldDeviceBundle();
    const file = await savedFile(old, [mail(1), mail(2), mail(3)]);

    const device = await restoredDevice();
    const store = await openMailStore<Mail>(ADDRESS, device.bundle);
    // Mail the new device already received, and that the backup holds too.
    await store.addMany([mail(2), mail(9)], keep);

    const restored = await restoreBackup(file, WORDS, device, store, TODAY);
    expect(restored.ok).toBe(true);
    const listed = await store.list();
    expect(listed.map((item) => item.subject).sort()).toEqual(["message 1", "message 2", "message 3", "message 9"]);

    // The vault on disk, opened as the next unlock will: the merged ring, no secret of an expired day.
    const unlocked = await loadVault(WORDS);
    const byDay = new Map(unlocked!.bundle.dayKeys!.keys.map((key) => [key.day, key.pair]));
    expect(unlocked!.bundle).toEqual(restored.ok && restored.bundle);
    expect(byDay.get(dayAfter(TODAY, -8))).toEqual(old.dayKeys!.keys.find((key) => key.day === dayAfter(TODAY, -8))!.pair);
    expect(byDay.get(dayAfter(TODAY, -1))).toEqual(old.dayKeys!.keys.find((key) => key.day === dayAfter(TODAY, -1))!.pair);
    expect(byDay.get(TODAY)).toEqual(device.bundle.ratchet);
    expect(byDay.has(dayAfter(TODAY, -9))).toBe(false);
    expect(byDay.has(dayAfter(TODAY, -10))).toBe(false);
    expect(unlocked!.bundle.dayKeys!.generation).toBe(1);
  });

  it("never writes a secret of an expired day into the file", async () => {
    const old = oldDeviceBundle();
    // A bundle that still holds expired days, as one left open across days before its upkeep ran.
    const stale: KeyBundle = { ...old, dayKeys: { ...old.dayKeys!, keys: [{ day: dayAfter(TODAY, -12), pair: generateRatchetKeyPair() }, ...old.dayKeys!.keys] } };
    const opened = await openBackup(await savedFile(stale, []), WORDS);
    expect(opened.ok && opened.bundle.dayKeys!.keys.map((key) => key.day).filter((day) => day < dayAfter(TODAY, -8))).toEqual([]);
  });

  it("refuses other words, another address's backup, and a damaged file, changing nothing", async () => {
    const file = await savedFile(oldDeviceBundle(), [mail(1)]);
    const device = await restoredDevice();
    const store = await openMailStore<Mail>(ADDRESS, device.bundle);
    const vaultBefore = localStorage.getItem("hushbox.encryptedBundle");

    expect(await restoreBackup(file, OTHER_WORDS, device, store, TODAY)).toEqual({
      ok: false,
      code: "wrongWords",
      detail: "this backup does not open with these words",
    });
    expect(await restoreBackup(file, WORDS, { ...device, address: "bob@hushbox.test" }, store, TODAY)).toEqual({
      ok: false,
      code: "otherAddress",
      detail: "this backup is of another address",
    });
    const damaged = file.slice();
    damaged[damaged.length - 20]! ^= 0x80;
    expect(await restoreBackup(damaged, WORDS, device, store, TODAY)).toMatchObject({ ok: false, code: "damaged" });

    expect(await store.list()).toEqual([]);
    expect(localStorage.getItem("hushbox.encryptedBundle")).toBe(vaultBefore);
  });

  it("passes the shell's refusals on as they are", async () => {
    const bundle = oldDeviceBundle();
    const store = await openMailStore<Mail>(ADDRESS, bundle);
    const sealer = await saveVault(ADDRESS, bundle, WORDS);
    enterShell(async () => ({ outcome: "cancelled" }));
    expect(await saveBackup({ address: ADDRESS, bundle, backupKey: sealer.backupKey }, store, NOW)).toEqual({ ok: false, code: "cancelled", detail: "" });
    enterShell(async () => ({ outcome: "failed", reason: "cannot replace /media/usb/a.hbk: Read-only file system" }));
    expect(await saveBackup({ address: ADDRESS, bundle, backupKey: sealer.backupKey }, store, NOW)).toEqual({
      ok: false,
      code: "failed",
      detail: "cannot replace /media/usb/a.hbk: Read-only file system",
    });
  });
});
