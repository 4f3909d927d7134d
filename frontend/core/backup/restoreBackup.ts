// Restoring a backup file onto a device whose identity the words have just
// restored: the file must open with the same words and be of the same
// address; its mail joins the store (each message once, by digest), the
// secrets of its still-polled past days join the vault, which is sealed again.
import type { KeyBundle } from "../keys";
import type { MailStore, StoredMail } from "../mailStore";
import type { UnlockedVault } from "../vault";
import { type BackupContents, type BackupRefusal, openBackup } from "./backupFile";
import { mergeBackup } from "./mergeBackup";

export const OTHER_ADDRESS = "this backup is of another address";

export type BackupRestoreOutcome =
  | { ok: true; bundle: KeyBundle }
  | { ok: false; code: BackupRefusal | "otherAddress"; detail: string };

export async function restoreBackup(
  file: Uint8Array,
  phrase: string,
  restored: UnlockedVault,
  store: Pick<MailStore<StoredMail>, "addMany">,
  today: string,
): Promise<BackupRestoreOutcome> {
  const opened = await openBackup(file, phrase);
  if (!opened.ok) return opened;
  return mergeOpenedBackup(opened, restored, store, today);
}

// The same for a backup already opened with the words: it is not opened twice.
export async function mergeOpenedBackup(
  opened: BackupContents,
  restored: UnlockedVault,
  store: Pick<MailStore<StoredMail>, "addMany">,
  today: string,
): Promise<BackupRestoreOutcome> {
  if (opened.address !== restored.address) return { ok: false, code: "otherAddress", detail: OTHER_ADDRESS };
  // Items read from JSON always serialise again, so none needs a stand-in.
  await store.addMany(opened.items, (item) => item);
  const bundle = mergeBackup(restored.bundle, opened.bundle, today);
  if (bundle !== restored.bundle) await restored.sealer.reseal(bundle);
  return { ok: true, bundle };
}
