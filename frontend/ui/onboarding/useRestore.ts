// The restore screen's state: the typed address and words, and one restore
// at a time. A failure shows the outcome's own text, or whatever a request
// threw; on success the words are dropped and the opened vault and pins go to
// the flow.
import { useRef, useState } from "preact/hooks";
import type { TreeHeadPins } from "../../core/directory/pins";
import { directoryForRestore, restoreFromWords } from "../../core/restore/restoreIdentity";
import { restoreWithBackup, type RestoreWithBackupOutcome } from "../../core/restore/restoreWithBackup";
import { openFileThroughShell } from "../../core/shellFiles";
import type { UnlockedVault } from "../../core/vault";
import { failureText } from "../failureText";
import { fullAddress, isValidLocalPart, normaliseLocalPart } from "./addressRules";

export type RestoreProgress = { status: "idle" } | { status: "restoring" } | { status: "failed"; text: string };

export interface RestoreForm {
  addressInput: string;
  words: string;
  progress: RestoreProgress;
  // A valid address and some words, and no restore under way.
  canRestore: boolean;
}

export interface RestoreActions {
  editAddress(text: string): void;
  editWords(text: string): void;
  restore(): Promise<void>;
  // The same, with the mail and day keys of a backup file the user picks.
  restoreFromBackupFile(): Promise<void>;
}

export function useRestore(onRestored: (vault: UnlockedVault, pins: TreeHeadPins) => void): [RestoreForm, RestoreActions] {
  const [addressInput, setAddressInput] = useState("");
  const [words, setWords] = useState("");
  const [progress, setProgress] = useState<RestoreProgress>({ status: "idle" });
  const done = useRef(onRestored);
  done.current = onRestored;

  const localPart = normaliseLocalPart(addressInput);
  const canRestore = isValidLocalPart(localPart) && words.trim() !== "" && progress.status !== "restoring";

  const run = async (attempt: () => Promise<RestoreWithBackupOutcome>) => {
    setProgress({ status: "restoring" });
    try {
      const outcome = await attempt();
      if (!outcome.ok) {
        setProgress({ status: "failed", text: outcome.detail });
        return;
      }
      setWords("");
      setProgress({ status: "idle" });
      done.current(outcome.vault, outcome.pins);
    } catch (failure) {
      setProgress({ status: "failed", text: failureText(failure) });
    }
  };

  const restore = async () => {
    if (!canRestore) return;
    await run(() => restoreFromWords(fullAddress(localPart), words, directoryForRestore));
  };

  // The shell's file dialog is modal: nothing else on the screen is pressed while it is open.
  const restoreFromBackupFile = async () => {
    if (!canRestore) return;
    const file = await openFileThroughShell();
    if (!file.ok) {
      if (file.code !== "cancelled") setProgress({ status: "failed", text: file.detail });
      return;
    }
    await run(() => restoreWithBackup(fullAddress(localPart), words, file.bytes, directoryForRestore));
  };
  return [
    { addressInput, words, progress, canRestore },
    { editAddress: setAddressInput, editWords: setWords, restore, restoreFromBackupFile },
  ];
}
