import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { openBackup } from "../../core/backup/backupFile";
import { backupKeyFromPhrase } from "../../core/backup/backupKey";
import type { BackupSource } from "../../core/backup/saveBackup";
import { fromBase64 } from "../../core/bytes";
import { identityFromPhrase, generateRatchetKeyPair } from "../../core/keys";
import { openMailStore, type StoredMail } from "../../core/mailStore";
import { removeSealedStores } from "../../core/sealedDatabase";
import { enterShell, leaveShell } from "../../core/testing/shellBridge";
import { SAVE_BACKUP_BUTTON, SaveBackupRow } from "./SaveBackupRow";

const WORDS = "legal winner thank year wave sausage worth useful legal winner thank yellow";
const ADDRESS = "dee@hushbox.test";
let source: BackupSource;

beforeAll(async () => {
  const bundle = { signing: identityFromPhrase(WORDS), ratchet: generateRatchetKeyPair(), ratchetEpoch: 0 };
  source = { address: ADDRESS, bundle, backupKey: await backupKeyFromPhrase(WORDS) };
});
afterEach(async () => {
  cleanup();
  leaveShell();
  await removeSealedStores();
});

const saveButton = () => screen.getByRole("button", { name: SAVE_BACKUP_BUTTON }) as HTMLButtonElement;
const lines = () => [...document.querySelectorAll(".status-line")].map((line) => [line.className, line.textContent]);
const mail = (n: number) => ({ digest: n.toString(16).padStart(64, "0"), subject: "message " + n });

describe("the status tab's backup button", () => {
  it("hands the shell a backup of every kept message and says it is saved", async () => {
    const store = await openMailStore<StoredMail & { subject: string }>(ADDRESS, source.bundle);
    await store.addMany([mail(1), mail(2)], (item) => item);
    const invoke = enterShell(async () => ({ outcome: "saved" }));
    render(<SaveBackupRow source={source} />);
    expect(lines()).toEqual([]);
    fireEvent.click(saveButton());
    expect(saveButton().disabled).toBe(true);
    await vi.waitFor(() => expect(lines()).toEqual([["status-line", "backup saved"]]));
    expect(saveButton().disabled).toBe(false);
    expect(invoke).toHaveBeenCalledTimes(1);
    const opened = await openBackup(fromBase64(invoke.mock.calls[0]![1].bytes as string), WORDS);
    expect(opened.ok && opened.items.map((item) => (item as StoredMail & { subject?: unknown }).subject).sort()).toEqual(["message 1", "message 2"]);
  });

  it("saves once however often it is pressed while a save runs", async () => {
    let answer!: (value: unknown) => void;
    const invoke = enterShell(() => new Promise((resolve) => (answer = resolve)));
    render(<SaveBackupRow source={source} />);
    fireEvent.click(saveButton());
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledTimes(1));
    fireEvent.click(saveButton());
    answer({ outcome: "saved" });
    await vi.waitFor(() => expect(lines()).toEqual([["status-line", "backup saved"]]));
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a cancelled dialog shows nothing", async () => ({ outcome: "cancelled" }), []],
    [
      "a refused write shows the shell's words",
      async () => ({ outcome: "failed", reason: "cannot replace /media/a.hbk: Read-only file system" }),
      [["status-line err", "backup not saved: cannot replace /media/a.hbk: Read-only file system"]],
    ],
    ["a file too large says so", async () => ({ outcome: "too_large", limit: 268435456 }), [["status-line err", "backup not saved: the file is larger than 256 MiB"]]],
    ["a shell without the command", () => Promise.reject("command save_file not found"), [["status-line err", "backup not saved: command save_file not found"]]],
  ])("%s", async (_name, answer, expected) => {
    const invoke = enterShell(answer);
    render(<SaveBackupRow source={source} />);
    fireEvent.click(saveButton());
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledTimes(1));
    await vi.waitFor(() => expect(saveButton().disabled).toBe(false));
    expect(lines()).toEqual(expected);
  });

  it("clears the last outcome when pressed again", async () => {
    enterShell(async () => ({ outcome: "saved" }));
    render(<SaveBackupRow source={source} />);
    fireEvent.click(saveButton());
    await vi.waitFor(() => expect(lines()).toEqual([["status-line", "backup saved"]]));
    enterShell(async () => ({ outcome: "cancelled" }));
    fireEvent.click(saveButton());
    await vi.waitFor(() => expect(saveButton().disabled).toBe(false));
    expect(lines()).toEqual([]);
  });
});
