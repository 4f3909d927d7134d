import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fingerprint } from "../../core/bytes";
import { type DirectoryEntry, fetchDirectoryEntry, verifyEntryProof } from "../../core/directory";
import type { KeyBundle } from "../../core/keys";
import { pollRelay } from "../../core/relay";
import { reloadPage } from "../flow/pageReload";
import { startOver } from "../flow/startOver";
import { MailboxView } from "./MailboxView";

vi.mock("../../core/directory", () => ({ fetchDirectoryEntry: vi.fn(), verifyEntryProof: vi.fn() }));
vi.mock("../../core/relay", () => ({ mailboxToken: vi.fn(async () => "token"), pollRelay: vi.fn() }));
vi.mock("../flow/pageReload", () => ({ reloadPage: vi.fn() }));

const ADDRESS = "dee@hushbox.test";
const bundle: KeyBundle = {
  signing: { secretKey: new Uint8Array(32), publicKey: new Uint8Array(32).fill(0xab) },
  ratchet: { secretKey: new Uint8Array(32), publicKey: Uint8Array.from({ length: 32 }, (_, i) => i) },
  ratchetEpoch: 0,
};
const entry: DirectoryEntry = {
  signingPublicKey: "ab".repeat(32),
  ratchetPublicKey: "cd".repeat(32),
  proof: { leafIndex: 4, treeSize: 9, merkleLeafHash: "", hashes: [], rootHash: "" },
};

let answerDirectory: (outcome: DirectoryEntry | Error) => void;

beforeEach(() => {
  vi.resetAllMocks();
  vi.mocked(fetchDirectoryEntry).mockImplementation(
    () => new Promise((resolve, reject) => (answerDirectory = (outcome) => (outcome instanceof Error ? reject(outcome) : resolve(outcome)))),
  );
  vi.mocked(pollRelay).mockResolvedValue([]);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const tab = (name: string) => screen.getByRole("tab", { name }) as HTMLButtonElement;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const heading = () => screen.getByRole("heading").textContent;
const settle = () => new Promise((done) => setTimeout(done, 0));
const directoryRow = () => {
  const row = [...document.querySelectorAll(".key-row")].find((r) => r.querySelector(".label")!.firstChild!.textContent === "Key directory")!;
  const value = row.querySelector(".fp")!;
  return { type: row.querySelector(".type")!.textContent, value: value.textContent, valueClass: value.className, valueColor: (value as HTMLElement).style.color };
};

function show() {
  return render(<MailboxView address={ADDRESS} bundle={bundle} onStartOver={startOver} />);
}

describe("mailbox tabs", () => {
  it("shows the address and starts on the inbox tab, drawn in the accent colour", () => {
    show();
    expect(document.querySelector(".mailbox-address")!.textContent).toBe(ADDRESS);
    expect(["inbox", "compose", "status"].map((name) => tab(name).style.color)).toEqual(["var(--accent)", "", ""]);
    expect(screen.getByRole("tablist").children).toHaveLength(3);
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("inbox");
    expect(heading()).toBe("Inbox");
    fireEvent.click(tab("status"));
    expect(["inbox", "compose", "status"].map((name) => tab(name).style.color)).toEqual(["", "", "var(--accent)"]);
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("status");
    expect(tab("status").style.borderColor).toBe("var(--accent)");
  });

  it("discards a tab's card with its state when another tab is selected", async () => {
    show();
    fireEvent.click(button("Check for new mail"));
    await vi.waitFor(() => expect(document.querySelector(".status-line")?.textContent).toBe("last checked just now"));
    fireEvent.click(tab("compose"));
    fireEvent.input(screen.getByPlaceholderText("Subject"), { target: { value: "draft" } });
    fireEvent.click(tab("inbox"));
    expect(document.querySelector(".status-line")).toBeNull();
    fireEvent.click(tab("compose"));
    expect((screen.getByPlaceholderText("Subject") as HTMLInputElement).value).toBe("");
  });
});

describe("status tab", () => {
  it("shows the keys and 'verifying inclusion proof…' until the one check completes, then its outcome in place", async () => {
    vi.mocked(verifyEntryProof).mockReturnValue(true);
    show();
    fireEvent.click(tab("status"));
    expect(heading()).toBe("Keys & directory status");
    const rows = [...document.querySelectorAll(".key-row")].map((row) => [
      row.querySelector(".label")!.firstChild!.textContent,
      row.querySelector(".type")!.textContent,
      row.querySelector(".fp")!.textContent,
    ]);
    expect(rows).toEqual([
      ["Signing key", "Ed25519", "abab abab abab abab"],
      ["Ratchet key", "MLS / HPKE · epoch 0", fingerprint(bundle.ratchet.publicKey)],
      ["Key directory", " ", "verifying inclusion proof…"],
    ]);
    expect(directoryRow().valueClass).toBe("fp mono pending");

    answerDirectory(entry);
    await vi.waitFor(() => expect(directoryRow().value).toBe("proof verified locally"));
    expect(directoryRow()).toMatchObject({ type: "leaf 4 of 9", valueClass: "fp mono" });
    const tag = document.querySelector(".fp .tag") as HTMLElement;
    expect(tag.style.display).toBe("inline");

    fireEvent.click(tab("inbox"));
    fireEvent.click(tab("status"));
    expect(directoryRow()).toMatchObject({ type: "leaf 4 of 9", value: "proof verified locally" });
    expect(fetchDirectoryEntry).toHaveBeenCalledTimes(1);
    expect(fetchDirectoryEntry).toHaveBeenCalledWith(ADDRESS);
  });

  it.each<[string, DirectoryEntry | Error, () => void, ReturnType<typeof directoryRow>]>([
    [
      "a proof that does not verify",
      entry,
      () => vi.mocked(verifyEntryProof).mockReturnValue(false),
      { type: "leaf 4 of 9", value: "proof failed to verify!", valueClass: "fp mono", valueColor: "var(--danger)" },
    ],
    [
      "an address that was never published",
      new Error("fetch failed: 404"),
      () => undefined,
      { type: " ", value: "directory-service unreachable", valueClass: "fp mono", valueColor: "" },
    ],
    [
      "a proof that cannot be read",
      entry,
      () =>
        vi.mocked(verifyEntryProof).mockImplementation(() => {
          throw new Error("unreadable inclusion proof: proof");
        }),
      { type: "leaf 4 of 9", value: "directory-service unreachable", valueClass: "fp mono", valueColor: "" },
    ],
  ])("shows %s", async (_case, answer, arrange, row) => {
    arrange();
    show();
    answerDirectory(answer);
    await settle();
    fireEvent.click(tab("status"));
    expect(directoryRow()).toEqual(row);
  });

  it("keeps the keys and the directory outcome but offers no start-over in a product build", async () => {
    vi.stubGlobal("__HUSHBOX_DEV_CONTROLS__", false);
    vi.mocked(verifyEntryProof).mockReturnValue(true);
    show();
    answerDirectory(entry);
    await settle();
    fireEvent.click(tab("status"));
    expect(document.querySelectorAll(".key-row")).toHaveLength(3);
    expect(directoryRow()).toMatchObject({ type: "leaf 4 of 9", value: "proof verified locally" });
    expect(screen.queryByRole("button", { name: /Start over/ })).toBeNull();
  });

  it("starts over at once: both stored items gone and the page reloaded", () => {
    localStorage.setItem("hushbox.address", ADDRESS);
    localStorage.setItem("hushbox.encryptedBundle", "{}");
    show();
    fireEvent.click(tab("status"));
    fireEvent.click(button("Start over (dev only — clears local vault)"));
    expect([localStorage.getItem("hushbox.address"), localStorage.getItem("hushbox.encryptedBundle")]).toEqual([null, null]);
    expect(reloadPage).toHaveBeenCalledTimes(1);
  });
});
