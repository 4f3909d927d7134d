// A restore from the words through the real directory and its witness: the
// words must name the identity the directory holds, the new device publishes
// the generation after the highest (learned from today's key, or from the
// directory's refusal), the old device is shut out, and the app opens the
// mailbox of the vault the restore sealed.
import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { sealBackup } from "../../core/backup/backupFile";
import { backupKeyFromPhrase } from "../../core/backup/backupKey";
import { OTHER_ADDRESS } from "../../core/backup/restoreBackup";
import { toHex } from "../../core/bytes";
import { dayAfter, type DayKey, signDayKey, utcDay } from "../../core/dayKeys/dayKey";
import { bundleForToday, newDayKeyRing, signedDayKeys } from "../../core/dayKeys/dayKeyRing";
import { fetchDayKey, uploadDayKeys } from "../../core/dayKeys/directoryDayKeys";
import { lookUpEntry } from "../../core/directory/client";
import { registerKeys } from "../../core/directory/registration";
import { openSealedPins } from "../../core/directory/sealedPins";
import { checkEntryAnswer } from "../../core/directory/trust";
import { generateIdentity, generateKeyBundle, generateRatchetKeyPair, generateRecoveryPhrase, type KeyBundle } from "../../core/keys";
import {
  directoryForRestore,
  type RestoreDirectory,
  restoreFromWords,
  NOT_IN_DIRECTORY,
  WORDS_MISMATCH,
} from "../../core/restore/restoreIdentity";
import { restoreWithBackup, type RestoreWithBackupOutcome } from "../../core/restore/restoreWithBackup";
import { removeSealedStores } from "../../core/sealedDatabase";
import { FakePowWorker } from "../../core/testing/fakePowWorker";
import { openMailStore, type StoredMail } from "../../core/mailStore";
import { hasVault, loadVault } from "../../core/vault";
import { AppFlow } from "../AppFlow";
import { type ReferenceServices, referenceServicesBuilt, startReferenceServices } from "../testing/referenceServices";
import { pointServicesAt } from "../testing/settingsMock";

vi.mock("../../core/settings", () => import("../testing/settingsMock"));

const SLOW = { timeout: 30000 };
const GENERATION_REFUSED = "generation must be the address's highest generation or the one after it";
let services: ReferenceServices;

beforeAll(async () => {
  if (!referenceServicesBuilt) return;
  services = await startReferenceServices("hushbox.test");
  pointServicesAt(services.directory.baseUrl, services.relay.baseUrl, services.directoryPublicKey, services.witnessPolicy);
  vi.stubGlobal("Worker", FakePowWorker);
}, 30000);
afterAll(async () => {
  vi.unstubAllGlobals();
  await services?.stop();
});
// Each restore is on a device of its own: no vault, no pins.
beforeEach(() => localStorage.clear());
afterEach(async () => {
  cleanup();
  await removeSealedStores();
});

interface OldDevice {
  phrase: string;
  bundle: KeyBundle;
}

// The first device: an identity from its words, registered with day keys, its month published at generation 0.
async function oldDevice(address: string): Promise<OldDevice> {
  const { phrase, bundle: made } = await generateIdentity();
  const today = utcDay(Date.now());
  const bundle = bundleForToday({ ...made, dayKeys: newDayKeyRing(today, made.ratchet, 0) }, today);
  await registerKeys(address, bundle);
  expect(await uploadDayKeys(address, signedDayKeys(bundle, address, today))).toEqual({ ok: true });
  return { phrase, bundle };
}

// The real directory, with the generation of every upload written down.
function watchedDirectory(): RestoreDirectory & { generations: number[] } {
  const generations: number[] = [];
  return {
    ...directoryForRestore,
    generations,
    uploadDayKeys: (address, keys) => {
      generations.push(keys[0]!.generation);
      return directoryForRestore.uploadDayKeys(address, keys);
    },
  };
}

async function todaysGeneration(address: string): Promise<number | undefined> {
  return ((await fetchDayKey(address, utcDay(Date.now()))) as DayKey | null)?.generation;
}

function restoredOf(outcome: RestoreWithBackupOutcome) {
  if (!outcome.ok) throw new Error(`${outcome.code}: ${outcome.detail}`);
  return outcome;
}

describe.skipIf(!referenceServicesBuilt)("restore from the words through the reference directory", () => {
  it("takes over with the next generation, seals a vault under the words and shuts the old device out", SLOW, async () => {
    const address = "restored@hushbox.test";
    const old = await oldDevice(address);
    const today = utcDay(Date.now());
    const directory = watchedDirectory();

    // Typed with stray spaces and capitals: the words are what was drawn.
    const restored = restoredOf(await restoreFromWords(address, `  ${old.phrase.toUpperCase().split(" ").join("   ")} `, directory));
    // Today's key named generation 0, so the first upload was the one after it.
    expect(directory.generations).toEqual([1]);
    const { bundle } = restored.vault;
    expect(restored.vault.address).toBe(address);
    expect(bundle.signing).toEqual(old.bundle.signing);
    expect(bundle.dayKeys).toMatchObject({ generation: 1, firstDay: today });
    expect(bundle.ratchetEpoch).toBe(0);
    const oldPublicKeys = new Set(old.bundle.dayKeys!.keys.map((key) => toHex(key.pair.publicKey)));
    expect(bundle.dayKeys!.keys.filter((key) => oldPublicKeys.has(toHex(key.pair.publicKey)))).toEqual([]);

    expect(await fetchDayKey(address, today)).toEqual(signedDayKeys(bundle, address, today)[0]);
    expect(await fetchDayKey(address, dayAfter(today, 30))).toMatchObject({ generation: 1 });
    expect(await uploadDayKeys(address, signedDayKeys(old.bundle, address, today))).toEqual({
      ok: false,
      status: 409,
      error: GENERATION_REFUSED,
      highest: 1,
    });

    // The vault opens with the words as drawn; the pin the lookup took is sealed for the mailbox.
    expect((await loadVault(old.phrase))?.bundle).toEqual(bundle);
    expect(restored.pins.pinned()).not.toBeNull();
    expect((await openSealedPins(address, bundle)).pinned()).toEqual(restored.pins.pinned());
  });

  it("learns the highest generation from the directory's refusal when today's key does not name it", SLOW, async () => {
    const address = "twice@hushbox.test";
    const old = await oldDevice(address);
    const today = utcDay(Date.now());
    // Two restores since, the last of which published only tomorrow: today has no key.
    for (const generation of [1, 2]) {
      const key = signDayKey(
        { address, day: dayAfter(today, 1), generation, ratchetPublicKey: toHex(generateRatchetKeyPair().publicKey) },
        old.bundle.signing.secretKey,
      );
      expect(await uploadDayKeys(address, [key])).toEqual({ ok: true });
    }
    expect(await todaysGeneration(address)).toBeUndefined();

    const directory = watchedDirectory();
    const restored = restoredOf(await restoreFromWords(address, old.phrase, directory));
    expect(directory.generations).toEqual([1, 3]);
    expect(restored.vault.bundle.dayKeys!.generation).toBe(3);
    expect(await todaysGeneration(address)).toBe(3);
  });

  it("tries the generation the refusal names once, and seals nothing when that is refused too", SLOW, async () => {
    const address = "stubborn@hushbox.test";
    const old = await oldDevice(address);
    const generations: number[] = [];
    const refusing: RestoreDirectory = {
      ...directoryForRestore,
      uploadDayKeys: async (_, keys) => {
        generations.push(keys[0]!.generation);
        return { ok: false, status: 409, error: GENERATION_REFUSED, highest: 7 };
      },
    };
    expect(await restoreFromWords(address, old.phrase, refusing)).toEqual({ ok: false, code: "day-keys-refused", detail: GENERATION_REFUSED });
    expect(generations).toEqual([1, 8]);
    expect(hasVault()).toBe(false);
    expect(await todaysGeneration(address)).toBe(0);
  });

  it.each([
    ["another identity's words", "stranger@hushbox.test", () => generateRecoveryPhrase()],
    ["too few words", "few@hushbox.test", () => "legal winner thank year"],
    ["the words with one left out", "eleven@hushbox.test", (phrase: string) => phrase.split(" ").slice(1).join(" ")],
  ])("refuses %s and changes nothing", SLOW, async (_, address, wordsOf) => {
    const old = await oldDevice(address);
    expect(await restoreFromWords(address, wordsOf(old.phrase), directoryForRestore)).toEqual({
      ok: false,
      code: "words-mismatch",
      detail: WORDS_MISMATCH,
    });
    expect(hasVault()).toBe(false);
    expect(await todaysGeneration(address)).toBe(0);
  });

  it("refuses an identity of the older kind, whose signing key no words bring back", SLOW, async () => {
    const address = "older@hushbox.test";
    await registerKeys(address, await generateKeyBundle());
    expect(await restoreFromWords(address, generateRecoveryPhrase(), directoryForRestore)).toEqual({
      ok: false,
      code: "words-mismatch",
      detail: WORDS_MISMATCH,
    });
  });

  it("says so for an address the directory does not hold", SLOW, async () => {
    expect(await restoreFromWords("nobody@hushbox.test", generateRecoveryPhrase(), directoryForRestore)).toEqual({
      ok: false,
      code: "absent",
      detail: NOT_IN_DIRECTORY,
    });
    expect(hasVault()).toBe(false);
  });

  it("refuses an entry that fails the binding check, with the check's text", SLOW, async () => {
    const address = "forged@hushbox.test";
    const old = await oldDevice(address);
    // The directory answers the entry with another ratchet key than it logged.
    const forging: RestoreDirectory = {
      ...directoryForRestore,
      lookUpEntry: async (lookedUp, trust) => {
        const lookup = await lookUpEntry(lookedUp);
        if (!lookup.ok) return lookup;
        const forged = { ...lookup.entry, ratchetPublicKey: toHex(generateRatchetKeyPair().publicKey) };
        return checkEntryAnswer(lookedUp, forged, trust);
      },
    };
    expect(await restoreFromWords(address, old.phrase, forging)).toEqual({
      ok: false,
      code: "check-refused",
      detail: "leaf hash does not match the entry",
    });
    expect(hasVault()).toBe(false);
    expect(await todaysGeneration(address)).toBe(0);
  });

  it("opens the mailbox from the claim screen's restore", SLOW, async () => {
    const address = "returning@hushbox.test";
    const old = await oldDevice(address);
    render(<AppFlow />);
    fireEvent.click(await screen.findByRole("button", { name: "Restore from recovery words" }));
    expect(screen.getByRole("heading").textContent).toBe("Restore from recovery words");
    fireEvent.input(screen.getByRole("textbox", { name: "Address" }), { target: { value: "returning" } });
    fireEvent.input(screen.getByRole("textbox", { name: "Recovery words" }), { target: { value: old.phrase } });
    fireEvent.click(screen.getByRole("button", { name: "Restore" }));
    await vi.waitFor(() => expect(document.querySelector(".mailbox-address")?.textContent).toContain(address), SLOW);
    expect(await todaysGeneration(address)).toBe(1);
  });

  describe("with a backup file", () => {
    interface Kept extends StoredMail {
      subject: string;
    }
    const kept = (n: number): Kept => ({ digest: n.toString(16).padStart(64, "0"), subject: "kept " + n });

    // The old device's backup of its mail, made with the words, before the device is lost.
    async function backupOf(address: string, bundle: KeyBundle, words: string, items: Kept[]): Promise<Uint8Array> {
      const file = await sealBackup({ address, bundle, items }, await backupKeyFromPhrase(words), utcDay(Date.now()));
      localStorage.clear();
      await removeSealedStores();
      return file;
    }

    it("brings the backup's mail into the restored store and seals the merged vault", SLOW, async () => {
      const address = "backedup@hushbox.test";
      const old = await oldDevice(address);
      const file = await backupOf(address, old.bundle, old.phrase, [kept(1), kept(2)]);

      const restored = restoredOf(await restoreWithBackup(address, old.phrase, file, directoryForRestore));
      expect(restored.vault.bundle.dayKeys).toMatchObject({ generation: 1 });
      expect(await todaysGeneration(address)).toBe(1);
      const store = await openMailStore<Kept>(address, restored.vault.bundle);
      expect((await store.list()).map((item) => item.subject).sort()).toEqual(["kept 1", "kept 2"]);
      expect((await loadVault(old.phrase))?.bundle).toEqual(restored.vault.bundle);
    });

    it("refuses a backup of another address, and one made with other words, before anything is published", SLOW, async () => {
      const address = "refusing@hushbox.test";
      const old = await oldDevice(address);
      const otherAddress = await backupOf("someone@hushbox.test", old.bundle, old.phrase, [kept(3)]);
      const otherWords = await backupOf(address, old.bundle, generateRecoveryPhrase(), [kept(4)]);
      for (const [file, text] of [
        [otherAddress, OTHER_ADDRESS],
        [otherWords, "this backup does not open with these words"],
      ] as const) {
        expect(await restoreWithBackup(address, old.phrase, file, directoryForRestore)).toEqual({ ok: false, code: "backup-refused", detail: text });
      }
      expect(hasVault()).toBe(false);
      expect(await todaysGeneration(address)).toBe(0);
    });
  });
});
