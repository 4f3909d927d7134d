// The status tab's backup: one save at a time, and a line for its outcome
// ("backup saved", or why not). A cancelled dialog leaves no line.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { type BackupSource, saveBackup } from "../../core/backup/saveBackup";
import { openMailStore } from "../../core/mailStore";
import { failureText } from "../failureText";

export interface SaveBackupLine {
  error: boolean;
  text: string;
}

export interface SaveBackup {
  saving: boolean;
  line: SaveBackupLine | null;
  save(): void;
}

export const BACKUP_SAVED = "backup saved";
export const BACKUP_NOT_SAVED = "backup not saved: ";

export function useSaveBackup(source: BackupSource): SaveBackup {
  const [saving, setSaving] = useState(false);
  const [line, setLine] = useState<SaveBackupLine | null>(null);
  const left = useRef(false);
  const running = useRef(false);

  useEffect(
    () => () => {
      left.current = true;
    },
    [],
  );

  const save = useCallback(() => {
    if (running.current) return;
    running.current = true;
    setSaving(true);
    setLine(null);
    openMailStore(source.address, source.bundle)
      .then((store) => saveBackup(source, store, Date.now()))
      .then(
        (outcome): SaveBackupLine | null => {
          if (outcome.ok) return { error: false, text: BACKUP_SAVED };
          return outcome.code === "cancelled" ? null : { error: true, text: BACKUP_NOT_SAVED + outcome.detail };
        },
        (failure: unknown) => ({ error: true, text: BACKUP_NOT_SAVED + failureText(failure) }),
      )
      .then((shown) => {
        running.current = false;
        if (left.current) return;
        setSaving(false);
        setLine(shown);
      });
  }, [source.address, source.bundle, source.backupKey]);

  return { saving, line, save };
}
