// A restore on a new device: the words bring back the identity's signing key,
// the directory must hold that very key for the address (behind the binding
// check), and this device takes the identity over with fresh day keys of the
// next generation, which the directory then refuses from every older device.
// The ratchet keys are new: mail sealed to the old device's never opens here.
import { toHex } from "../bytes";
import { type DayKey, readDayKey, utcDay, verifyDayKey } from "../dayKeys/dayKey";
import { bundleForToday, newDayKeyRing, signedDayKeys } from "../dayKeys/dayKeyRing";
import { type DayKeyUpload, fetchDayKey, uploadDayKeys } from "../dayKeys/directoryDayKeys";
import { openSealedPins, type SealedPins } from "../directory/sealedPins";
import { type EntryCheck, lookUpCheckedEntry, type TrustSession } from "../directory/trust";
import { generateRatchetKeyPair, identityFromPhrase, type KeyBundle, type KeyPair } from "../keys";
import { saveVault, type UnlockedVault } from "../vault";

export const WORDS_MISMATCH = "these words do not belong to this address";
export const NOT_IN_DIRECTORY = "this address is not in the directory";

export type RestoreFailureCode =
  // The words derive no identity, or not the one the directory holds for the address.
  | "words-mismatch"
  // The directory holds no entry for the address.
  | "absent"
  // The entry did not pass the binding check.
  | "check-refused"
  // The directory took none of the new day keys.
  | "day-keys-refused";

export type RestoreOutcome =
  | { ok: true; vault: UnlockedVault; pins: SealedPins }
  | { ok: false; code: RestoreFailureCode; detail: string };

// The directory's requests a restore makes.
export interface RestoreDirectory {
  lookUpEntry(address: string, trust: TrustSession): Promise<EntryCheck>;
  fetchDayKey(address: string, day: string): Promise<unknown | null>;
  uploadDayKeys(address: string, keys: DayKey[]): Promise<DayKeyUpload>;
}

export const directoryForRestore: RestoreDirectory = {
  lookUpEntry: lookUpCheckedEntry,
  fetchDayKey: (address, day) => fetchDayKey(address, day),
  uploadDayKeys: (address, keys) => uploadDayKeys(address, keys),
};

const failed = (code: RestoreFailureCode, detail: string): RestoreOutcome => ({ ok: false, code, detail });

// Spaces and letter case as the words were drawn (the word list is lower case): the vault is
// sealed under this form, which the unlock takes.
export function wordsAsDrawn(phrase: string): string {
  return phrase.trim().toLowerCase().split(/\s+/).join(" ");
}

function identityOf(words: string): KeyPair | null {
  try {
    return identityFromPhrase(words);
  } catch {
    return null;
  }
}

export async function restoreFromWords(address: string, phrase: string, directory: RestoreDirectory): Promise<RestoreOutcome> {
  const words = wordsAsDrawn(phrase);
  const signing = identityOf(words);
  if (signing === null) return failed("words-mismatch", WORDS_MISMATCH);
  const firstPair = generateRatchetKeyPair();
  const identity: KeyBundle = { signing, ratchet: firstPair, ratchetEpoch: 0 };
  // The identity's pins on this device, opened before the lookup: the head the
  // binding check pins is the one the mailbox goes on from.
  const pins = await openSealedPins(address, identity);
  const check = await directory.lookUpEntry(address, { pins, headsChecked: () => undefined });
  if (!check.ok) return check.code === "absent" ? failed("absent", NOT_IN_DIRECTORY) : failed("check-refused", check.detail);
  // An identity whose signing key was drawn at random, not from words, cannot match.
  if (check.entry.dayKeys !== true || check.entry.signingPublicKey !== toHex(signing.publicKey)) {
    return failed("words-mismatch", WORDS_MISMATCH);
  }

  const today = utcDay(Date.now());
  const ringAt = (generation: number) => bundleForToday({ ...identity, dayKeys: newDayKeyRing(today, firstPair, generation) }, today);
  let bundle = ringAt((await guessedHighest(address, signing, today, directory)) + 1);
  let upload = await directory.uploadDayKeys(address, signedDayKeys(bundle, address, today));
  if (!upload.ok && upload.highest !== undefined) {
    bundle = ringAt(upload.highest + 1);
    upload = await directory.uploadDayKeys(address, signedDayKeys(bundle, address, today));
  }
  if (!upload.ok) return failed("day-keys-refused", upload.error);

  const sealer = await saveVault(address, bundle, words);
  await pins.written();
  return { ok: true, vault: { address, bundle, sealer }, pins };
}

// Today's key names the highest generation, unless a restore since published
// none for today; the directory's refusal of a wrong guess names the right one.
async function guessedHighest(address: string, signing: KeyPair, today: string, directory: RestoreDirectory): Promise<number> {
  const read = readDayKey(await directory.fetchDayKey(address, today));
  if (!read.ok || read.key.address !== address || read.key.day !== today) return 0;
  return verifyDayKey(read.key, signing.publicKey) ? read.key.generation : 0;
}
