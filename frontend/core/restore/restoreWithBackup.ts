// A restore from the words that also brings back a backup file's mail and
// the secrets of its still-polled days. The file is opened before anything
// is published, so wrong words or another address's file change nothing at
// the directory; the identity is then restored and the backup merged into it.
import { openBackup } from "../backup/backupFile";
import { mergeOpenedBackup, OTHER_ADDRESS } from "../backup/restoreBackup";
import { utcDay } from "../dayKeys/dayKey";
import { openMailStore } from "../mailStore";
import { type RestoreDirectory, type RestoreOutcome, restoreFromWords, wordsAsDrawn } from "./restoreIdentity";

export type RestoreWithBackupOutcome =
  | RestoreOutcome
  // The file does not open with the words, is damaged, or is of another address.
  | { ok: false; code: "backup-refused"; detail: string };

export async function restoreWithBackup(
  address: string,
  phrase: string,
  file: Uint8Array,
  directory: RestoreDirectory,
): Promise<RestoreWithBackupOutcome> {
  const words = wordsAsDrawn(phrase);
  const opened = await openBackup(file, words);
  if (!opened.ok) return { ok: false, code: "backup-refused", detail: opened.detail };
  if (opened.address !== address) return { ok: false, code: "backup-refused", detail: OTHER_ADDRESS };

  const restored = await restoreFromWords(address, words, directory);
  if (!restored.ok) return restored;
  const store = await openMailStore(address, restored.vault.bundle);
  const merged = await mergeOpenedBackup(opened, restored.vault, store, utcDay(Date.now()));
  if (!merged.ok) return { ok: false, code: "backup-refused", detail: merged.detail };
  return { ...restored, vault: { ...restored.vault, bundle: merged.bundle } };
}
