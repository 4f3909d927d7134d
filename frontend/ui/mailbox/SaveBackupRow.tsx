// The status tab's "Save an encrypted backup…" button and its outcome line.
import type { BackupSource } from "../../core/backup/saveBackup";
import { StatusLine } from "../StatusLine";
import { useSaveBackup } from "./useSaveBackup";

export const SAVE_BACKUP_BUTTON = "Save an encrypted backup…";

export function SaveBackupRow({ source }: { source: BackupSource }) {
  const { saving, line, save } = useSaveBackup(source);
  return (
    <>
      {line && <StatusLine error={line.error}>{line.text}</StatusLine>}
      <button type="button" class="ghost" disabled={saving} onClick={save}>
        {SAVE_BACKUP_BUTTON}
      </button>
    </>
  );
}
