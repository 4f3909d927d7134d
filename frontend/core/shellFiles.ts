// Files the user picks in the desktop shell's own save and open dialogs (the
// save_file and open_file commands). The page hands over or receives bytes
// only: it never names a path, and sees none.
import { type Bytes, fromBase64, toBase64 } from "./bytes";
import { invokeShellCommand, runningInShell } from "./fetch";

export type FileRefusal = "cancelled" | "tooLarge" | "failed";

export type FileSaveOutcome = { ok: true } | { ok: false; code: FileRefusal; detail: string };
export type FileOpenOutcome = { ok: true; bytes: Bytes } | { ok: false; code: FileRefusal; detail: string };

export const FILES_OUTSIDE_SHELL = "files are saved and opened only in the desktop app";
const UNREADABLE_ANSWER = "the desktop app's answer could not be read";

const refused = (code: FileRefusal, detail: string) => ({ ok: false, code, detail }) as const;

export async function saveFileThroughShell(name: string, bytes: Uint8Array): Promise<FileSaveOutcome> {
  const answer = await askShell("save_file", { name, bytes: toBase64(bytes) });
  if (!answer.ok) return answer;
  return answer.value.outcome === "saved" ? { ok: true } : refusalOf(answer.value);
}

export async function openFileThroughShell(): Promise<FileOpenOutcome> {
  const answer = await askShell("open_file", {});
  if (!answer.ok) return answer;
  const { outcome, bytes } = answer.value;
  if (outcome !== "opened") return refusalOf(answer.value);
  if (typeof bytes !== "string") return refused("failed", UNREADABLE_ANSWER);
  try {
    return { ok: true, bytes: fromBase64(bytes) };
  } catch {
    return refused("failed", UNREADABLE_ANSWER);
  }
}

type ShellAnswer = { ok: true; value: Record<string, unknown> } | { ok: false; code: FileRefusal; detail: string };

async function askShell(command: string, args: Record<string, unknown>): Promise<ShellAnswer> {
  if (!runningInShell()) return refused("failed", FILES_OUTSIDE_SHELL);
  let answer: unknown;
  try {
    answer = await invokeShellCommand(command, args);
  } catch (failure) {
    return refused("failed", String(failure));
  }
  if (typeof answer !== "object" || answer === null) return refused("failed", UNREADABLE_ANSWER);
  return { ok: true, value: answer as Record<string, unknown> };
}

function refusalOf({ outcome, limit, reason }: Record<string, unknown>): { ok: false; code: FileRefusal; detail: string } {
  if (outcome === "cancelled") return refused("cancelled", "");
  if (outcome === "too_large" && Number.isSafeInteger(limit)) {
    return refused("tooLarge", "the file is larger than " + Math.floor((limit as number) / (1024 * 1024)) + " MiB");
  }
  if (outcome === "failed" && typeof reason === "string") return refused("failed", reason);
  return refused("failed", UNREADABLE_ANSWER);
}
