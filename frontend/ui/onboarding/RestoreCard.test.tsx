import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { localTreeHeadPins } from "../../core/directory/pins";
import type { KeyBundle } from "../../core/keys";
import { directoryForRestore, type RestoreOutcome, restoreFromWords, NOT_IN_DIRECTORY, WORDS_MISMATCH } from "../../core/restore/restoreIdentity";
import { mailDomain } from "../../core/settings";
import { restoreWithBackup } from "../../core/restore/restoreWithBackup";
import { openFileThroughShell } from "../../core/shellFiles";
import { RestoreCard } from "./RestoreCard";

vi.mock("../../core/restore/restoreIdentity", async (original) => ({
  ...(await original<typeof import("../../core/restore/restoreIdentity")>()),
  restoreFromWords: vi.fn(),
}));
const restore = vi.mocked(restoreFromWords);
vi.mock("../../core/restore/restoreWithBackup", () => ({ restoreWithBackup: vi.fn() }));
const restoreBackedUp = vi.mocked(restoreWithBackup);
vi.mock("../../core/shellFiles", () => ({ openFileThroughShell: vi.fn() }));
const openFile = vi.mocked(openFileThroughShell);

const WORDS = "legal winner thank year wave sausage worth useful legal winner thank yellow";
const bundle: KeyBundle = {
  signing: { secretKey: new Uint8Array(32), publicKey: new Uint8Array(32).fill(1) },
  ratchet: { secretKey: new Uint8Array(32), publicKey: new Uint8Array(32).fill(2) },
  ratchetEpoch: 0,
};
const restored = {
  vault: { address: "alice@" + mailDomain, bundle, sealer: { reseal: async () => undefined, backupKey: {} as CryptoKey } },
  pins: { ...localTreeHeadPins("alice@" + mailDomain), written: async () => undefined },
};

let answer: (outcome: RestoreOutcome | Error) => void;
beforeEach(() => {
  restore.mockReset();
  restore.mockImplementation(
    () => new Promise<RestoreOutcome>((resolve, reject) => (answer = (outcome) => (outcome instanceof Error ? reject(outcome) : resolve(outcome)))),
  );
});
afterEach(cleanup);

function setup() {
  const onRestored = vi.fn();
  const onBack = vi.fn();
  render(<RestoreCard onRestored={onRestored} onBack={onBack} />);
  const addressField = screen.getByRole("textbox", { name: "Address" }) as HTMLInputElement;
  const wordsField = screen.getByRole("textbox", { name: "Recovery words" }) as HTMLInputElement;
  const restoreButton = () => screen.getByRole("button", { name: "Restore" }) as HTMLButtonElement;
  const backButton = () => screen.getByRole("button", { name: "Back" }) as HTMLButtonElement;
  const statusLine = () => document.querySelector(".status-line");
  const fill = (address: string, words: string) => {
    fireEvent.input(addressField, { target: { value: address } });
    fireEvent.input(wordsField, { target: { value: words } });
  };
  return { onRestored, onBack, addressField, wordsField, restoreButton, backButton, statusLine, fill };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("restore screen", () => {
  it("draws its texts, both fields with the address focused, and no status line", () => {
    const { addressField, wordsField, restoreButton, backButton, statusLine } = setup();
    expect(screen.getByRole("heading").textContent).toBe("Restore from recovery words");
    expect([...document.querySelectorAll(".lead")].map((lead) => lead.textContent)).toEqual([
      "Type your address and your twelve words. This device takes over the identity: it publishes new day keys, and the old device stops receiving mail.",
      "Mail kept only on the old device, and mail sealed to its day keys, is gone unless you restore an encrypted backup. Anyone who has the words can do this restore: keep them secret.",
    ]);
    expect(document.querySelector(".address-input .suffix")!.textContent).toBe("@" + mailDomain);
    expect(document.activeElement).toBe(addressField);
    expect(wordsField.value).toBe("");
    expect(statusLine()).toBeNull();
    expect(restoreButton().disabled).toBe(true);
    expect(backButton().className).toBe("ghost");
  });

  it.each([
    ["no words", "alice", "   "],
    ["an address outside the rules", "a_b", WORDS],
    ["no address", "", WORDS],
  ])("offers no restore with %s", (_, address, words) => {
    const { fill, restoreButton } = setup();
    fill(address, words);
    expect(restoreButton().disabled).toBe(true);
    fireEvent.click(restoreButton());
    expect(restore).not.toHaveBeenCalled();
  });

  it("restores the normalised address with the words, shows progress, and hands the opened vault on without the words", async () => {
    const { fill, restoreButton, backButton, statusLine, wordsField, onRestored } = setup();
    fill("  Alice ", WORDS);
    fireEvent.click(restoreButton());
    expect(restore).toHaveBeenCalledWith("alice@" + mailDomain, WORDS, directoryForRestore);
    await settle();
    expect(statusLine()!.textContent).toBe("restoring…");
    expect(statusLine()!.className).toBe("status-line");
    expect(restoreButton().disabled).toBe(true);
    expect(backButton().disabled).toBe(true);
    fireEvent.click(restoreButton());
    expect(restore).toHaveBeenCalledTimes(1);

    answer({ ok: true, ...restored });
    await settle();
    expect(onRestored).toHaveBeenCalledWith(restored.vault, restored.pins);
    expect(wordsField.value).toBe("");
  });

  it.each<[string, RestoreOutcome | Error, string]>([
    ["wrong words", { ok: false, code: "words-mismatch", detail: WORDS_MISMATCH }, "these words do not belong to this address"],
    ["an address without an entry", { ok: false, code: "absent", detail: NOT_IN_DIRECTORY }, NOT_IN_DIRECTORY],
    ["a refused binding check", { ok: false, code: "check-refused", detail: "inclusion proof does not verify" }, "inclusion proof does not verify"],
    ["refused day keys", { ok: false, code: "day-keys-refused", detail: "a day is already published with another key at this generation" }, "a day is already published with another key at this generation"],
    ["an unreachable directory", new Error("fetch failed: timed out"), "fetch failed: timed out"],
  ])("shows %s on an error line and keeps the words to correct", async (_, outcome, text) => {
    const { fill, restoreButton, backButton, statusLine, wordsField, onRestored } = setup();
    fill("alice", WORDS);
    fireEvent.click(restoreButton());
    answer(outcome);
    await settle();
    expect(statusLine()!.textContent).toBe(text);
    expect(statusLine()!.className).toBe("status-line err");
    expect(wordsField.value).toBe(WORDS);
    expect(restoreButton().disabled).toBe(false);
    expect(backButton().disabled).toBe(false);
    expect(onRestored).not.toHaveBeenCalled();
  });

  it("goes back without restoring", () => {
    const { onBack, backButton } = setup();
    fireEvent.click(backButton());
    expect(onBack).toHaveBeenCalledTimes(1);
    expect(restore).not.toHaveBeenCalled();
  });

  describe("from a backup file", () => {
    const backupButton = () => screen.getByRole("button", { name: "Restore from a backup file…" }) as HTMLButtonElement;
    const FILE = new Uint8Array([1, 2, 3]);
    beforeEach(() => {
      openFile.mockReset();
      restoreBackedUp.mockReset();
    });

    it("restores with the file the user picked and hands the merged vault on", async () => {
      const { fill, onRestored, statusLine } = setup();
      expect(backupButton().disabled).toBe(true);
      fill("alice", WORDS);
      openFile.mockResolvedValue({ ok: true, bytes: FILE });
      restoreBackedUp.mockResolvedValue({ ok: true, ...restored });
      fireEvent.click(backupButton());
      await vi.waitFor(() => expect(onRestored).toHaveBeenCalledWith(restored.vault, restored.pins));
      expect(restoreBackedUp).toHaveBeenCalledWith("alice@" + mailDomain, WORDS, FILE, directoryForRestore);
      expect(restore).not.toHaveBeenCalled();
      expect(statusLine()).toBeNull();
    });

    it.each<[string, Awaited<ReturnType<typeof openFileThroughShell>>, Awaited<ReturnType<typeof restoreWithBackup>> | null, string | null]>([
      ["a cancelled dialog: nothing", { ok: false, code: "cancelled", detail: "cancelled" }, null, null],
      ["a file too large", { ok: false, code: "tooLarge", detail: "the file is larger than 268435456 bytes" }, null, "the file is larger than 268435456 bytes"],
      ["a backup the words do not open", { ok: true, bytes: FILE }, { ok: false, code: "backup-refused", detail: "this backup does not open with these words" }, "this backup does not open with these words"],
    ])("shows %s", async (_, picked, outcome, text) => {
      const { fill, onRestored, statusLine } = setup();
      fill("alice", WORDS);
      openFile.mockResolvedValue(picked);
      if (outcome) restoreBackedUp.mockResolvedValue(outcome);
      fireEvent.click(backupButton());
      await vi.waitFor(() => expect(openFile).toHaveBeenCalled());
      await settle();
      await settle();
      expect(restoreBackedUp).toHaveBeenCalledTimes(outcome ? 1 : 0);
      expect(statusLine()?.textContent ?? null).toBe(text);
      expect(onRestored).not.toHaveBeenCalled();
    });
  });
});
