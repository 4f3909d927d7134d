// Saving a backup from the open mailbox: everything the mail store keeps and
// the bundle as it is today, sealed under the key the vault holds for
// backups, written where the user picks in the desktop shell's save dialog.
import { utcDay } from "../dayKeys/dayKey";
import type { KeyBundle } from "../keys";
import type { MailStore, StoredMail } from "../mailStore";
import { type FileSaveOutcome, saveFileThroughShell } from "../shellFiles";
import { MAX_BACKUP_BYTES, MAX_BACKUP_ITEMS, sealBackup } from "./backupFile";

export interface BackupSource {
  address: string;
  bundle: KeyBundle;
  backupKey: CryptoKey;
}

export function backupFileName(today: string): string {
  return "hushbox backup " + today + ".hbk";
}

export async function saveBackup(source: BackupSource, store: Pick<MailStore<StoredMail>, "list">, now: number): Promise<FileSaveOutcome> {
  const today = utcDay(now);
  const items = await store.list();
  // What could not be opened again is not written.
  if (items.length > MAX_BACKUP_ITEMS) return { ok: false, code: "tooLarge", detail: "more than " + MAX_BACKUP_ITEMS + " messages" };
  const file = await sealBackup({ address: source.address, bundle: source.bundle, items }, source.backupKey, today);
  if (file.length > MAX_BACKUP_BYTES) return { ok: false, code: "tooLarge", detail: "the backup is larger than " + MAX_BACKUP_BYTES / (1024 * 1024) + " MiB" };
  return saveFileThroughShell(backupFileName(today), file);
}
