import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { openBackup } from "../../core/backup/backupFile";
import { backupKeyFromPhrase } from "../../core/backup/backupKey";
import { fingerprint, fromBase64, toHex } from "../../core/bytes";
import { sealEnvelope } from "../../core/envelope";
import { DEFAULT_IDENTITY_SETTINGS, loadIdentitySettings, saveIdentitySettings } from "../../core/identitySettings";
import { generateKeyBundle, type KeyBundle } from "../../core/keys";
import { openMailStore } from "../../core/mailStore";
import { StandInLog } from "../../core/testing/directoryStandIn";
import { FakePowWorker } from "../../core/testing/fakePowWorker";
import { changeRaw, rawRecords } from "../../core/testing/sealedDatabaseOnDisk";
import { enterShell, leaveShell } from "../../core/testing/shellBridge";
import { localTreeHeadPins } from "../../core/directory/pins";
import { openSealedPins } from "../../core/directory/sealedPins";
import type { SignedTreeHead } from "../../core/directory/treeHead";
import { backOffAfter, UNPROVEN_AFTER_FAILURES } from "../../core/directory/historyProof";
import { HISTORY_WAIT, PROOF_REFUSAL } from "../compose/sendMessage";
import { reloadPage } from "../flow/pageReload";
import { startOver } from "../flow/startOver";
import {
  type FixedAnswer,
  flipFirstDigit,
  mailboxTokenOf,
  publishedKeys,
  publishedLeaf,
  useStandInServices,
} from "../testing/mailStandIns";
import {
  MISSING_BANNER,
  MISSING_WARNING,
  PIN_LOST_BANNER,
  PIN_LOST_WARNING,
  REPLACED_BANNER,
  REPLACED_WARNING,
  TWO_HISTORIES_BANNER,
  TWO_HISTORIES_WARNING,
  UNPROVEN_HISTORY_BANNER,
  UNPROVEN_HISTORY_WARNING,
} from "./DirectoryBanners";
import { WORDS_RESTORE_TEXT } from "../WordsRestoreLead";
import type { InboxItem } from "../inbox/checkMail";
import { MailboxView } from "./MailboxView";
import { SAVE_BACKUP_BUTTON } from "./SaveBackupRow";
import { SELF_MONITORING_PERIOD_MS } from "./useOwnEntryCheck";

vi.mock("../../core/settings", () => import("../testing/settingsMock"));
vi.mock("../flow/pageReload", () => ({ reloadPage: vi.fn() }));

// Ringless identities never seal their vault again, and no backup is saved here.
const sealer = { reseal: vi.fn(async () => undefined), backupKey: {} as CryptoKey };
const { directory, relay } = useStandInServices();
const DEE = "dee@hushbox.test";
const BOB = "bob@hushbox.test";
const SLOW = { timeout: 10000 };
let dee: KeyBundle;
let bob: KeyBundle;
let mallory: KeyBundle;

beforeAll(async () => {
  [dee, bob, mallory] = await Promise.all([generateKeyBundle(), generateKeyBundle(), generateKeyBundle()]);
});
afterEach(async () => {
  // The mount's mail check and own-entry check land before the next test empties the stand-ins and the storage.
  if (screen.queryByRole("tab", { name: "inbox" })) {
    fireEvent.click(tab("inbox"));
    await until(() => screen.queryByRole("button", { name: "checking…" }) === null);
  }
  if (screen.queryByRole("tab", { name: "status" })) {
    fireEvent.click(tab("status"));
    await until(() => directoryRow().value !== "verifying inclusion proof…");
  }
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

// Polls on the real clock, which tests that fake the self-monitoring period leave alone.
async function until(condition: () => boolean) {
  for (let tries = 0; !condition(); tries++) {
    if (tries === 500) throw new Error("condition not met");
    await new Promise((done) => setTimeout(done, 10));
  }
}

// Dee's entry at leaf 4 of a 9-leaf log, behind the stand-in's earlier leaf.
function publishWithNeighbours(deeKeys = publishedKeys(dee)) {
  for (const name of ["ann", "ben", "cy"]) directory.entries.set(name + "@hushbox.test", publishedKeys(mallory));
  directory.entries.set(DEE, deeKeys);
  for (const name of ["eve", "fay", "gus", BOB]) directory.entries.set(name.includes("@") ? name : name + "@hushbox.test", name === BOB ? publishedKeys(bob) : publishedKeys(mallory));
}

const tab = (name: string) => screen.getByRole("tab", { name }) as HTMLButtonElement;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const heading = () => screen.getByRole("heading").textContent;
const banners = () => [...document.querySelectorAll(".spoofing-banner")].map((banner) => banner.textContent);
const keyRows = () =>
  [...document.querySelectorAll(".key-row")].map((row) => [
    row.querySelector(".label")!.firstChild!.textContent,
    row.querySelector(".type")!.textContent,
    row.querySelector(".fp")!.textContent,
  ]);
const directoryRow = () => {
  const row = [...document.querySelectorAll(".key-row")].find((r) => r.querySelector(".label")!.firstChild!.textContent === "Key directory")!;
  const value = row.querySelector(".fp")!;
  return { type: row.querySelector(".type")!.textContent, value: value.textContent, valueClass: value.className, valueColor: (value as HTMLElement).style.color };
};
const shortRoot = (head: SignedTreeHead) => head.rootHash.slice(0, 16) + "…";
const pinnedOnDevice = () => localTreeHeadPins(DEE).pinned();

function show() {
  return render(<MailboxView address={DEE} bundle={dee} pins={localTreeHeadPins(DEE)} sealer={sealer} onLock={() => undefined} onStartOver={startOver} />);
}

// The mailbox checks for mail as it opens: tests that arrange the directory or
// count its requests let that check end first. The inbox tab must be shown.
const openingCheckDone = () =>
  vi.waitFor(() => expect((screen.queryByRole("button", { name: "Check for new mail" }) as HTMLButtonElement | null)?.disabled).toBe(false), SLOW);

async function pressCheck() {
  await openingCheckDone();
  fireEvent.click(button("Check for new mail"));
}

describe("mailbox tabs", () => {
  it("shows the address and starts on the inbox tab, drawn in the accent colour", () => {
    show();
    expect(document.querySelector(".mailbox-address")!.textContent).toBe(DEE);
    expect(["inbox", "compose", "status", "settings"].map((name) => tab(name).style.color)).toEqual(["var(--accent)", "", "", ""]);
    expect(screen.getByRole("tablist").children).toHaveLength(4);
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("inbox");
    expect(heading()).toBe("Inbox");
    fireEvent.click(tab("status"));
    expect(["inbox", "compose", "status", "settings"].map((name) => tab(name).style.color)).toEqual(["", "", "var(--accent)", ""]);
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("status");
    expect(tab("status").style.borderColor).toBe("var(--accent)");
    fireEvent.click(tab("settings"));
    expect(["inbox", "compose", "status", "settings"].map((name) => tab(name).style.color)).toEqual(["", "", "", "var(--accent)"]);
    expect(heading()).toBe("Settings");
  });

  it("keeps the inbox's last check and what is being composed across tab switches", async () => {
    show();
    await vi.waitFor(() => expect(document.querySelector(".status-line")?.textContent).toBe("last checked just now"), SLOW);
    fireEvent.click(tab("compose"));
    fireEvent.input(screen.getByPlaceholderText("Subject"), { target: { value: "draft" } });
    fireEvent.click(tab("inbox"));
    expect(document.querySelector(".status-line")!.textContent).toBe("last checked just now");
    fireEvent.click(tab("compose"));
    expect((screen.getByPlaceholderText("Subject") as HTMLInputElement).value).toBe("draft");
  });

  it("shows the outcome of a send that finished while another tab was shown", async () => {
    vi.stubGlobal("Worker", FakePowWorker);
    publishWithNeighbours();
    show();
    fireEvent.click(tab("compose"));
    fireEvent.input(screen.getByRole("textbox", { name: "Recipient" }), { target: { value: BOB } });
    fireEvent.input(screen.getByRole("textbox", { name: "Message" }), { target: { value: "hello" } });
    fireEvent.click(button("Seal and send"));
    fireEvent.click(tab("inbox"));
    await vi.waitFor(() => expect(relay.deliveries).toHaveLength(1), SLOW);
    fireEvent.click(tab("compose"));
    await vi.waitFor(() => expect(document.querySelector(".badge")?.textContent).toBe("sealed and delivered to " + BOB), SLOW);
    expect(directory.lookups.at(-1)).toBe(BOB);
    vi.unstubAllGlobals();
  });
});

describe("mail checks of the mailbox's own", () => {
  // Their minute-long interval stays with these tests.
  afterEach(() => localStorage.clear());
  const subjectsOf = (items: InboxItem[]) => items.map((item) => item.envelope?.subject ?? "unreadable");
  const deliverToDee = async (subject: string) =>
    relay.store(mailboxTokenOf(toHex(dee.ratchet.publicKey)), await sealEnvelope(bob, BOB, DEE, toHex(dee.ratchet.publicKey), subject, "body"));

  it("checks as it opens and then on its own, whichever tab is shown, handing on each check's new items", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ["setTimeout", "clearTimeout"] });
    publishWithNeighbours();
    await deliverToDee("waiting at opening");
    const onChecked = vi.fn();
    saveIdentitySettings(DEE, { ...DEFAULT_IDENTITY_SETTINGS, checkIntervalMinutes: 1 });
    render(
      <MailboxView address={DEE} bundle={dee} pins={localTreeHeadPins(DEE)} sealer={sealer} onLock={() => undefined} onStartOver={startOver} onChecked={onChecked} />,
    );
    await vi.waitFor(() => expect(document.querySelector(".msg-row .msg-subject")?.textContent).toBe("waiting at opening"), SLOW);
    await vi.waitFor(() => expect(onChecked).toHaveBeenCalledTimes(1));
    expect(subjectsOf(onChecked.mock.calls[0]![0])).toEqual(["waiting at opening"]);
    expect(onChecked.mock.calls[0]![0][0].readAt).toBeNull();

    await deliverToDee("while on the status tab");
    fireEvent.click(tab("status"));
    vi.advanceTimersByTime(60_000);
    await vi.waitFor(() => expect(onChecked).toHaveBeenCalledTimes(2), SLOW);
    expect(subjectsOf(onChecked.mock.calls[1]![0])).toEqual(["while on the status tab"]);
    fireEvent.click(tab("inbox"));
    expect([...document.querySelectorAll(".msg-row .msg-subject")].map((subject) => subject.textContent)).toEqual([
      "while on the status tab",
      "waiting at opening",
    ]);
    expect(document.querySelector(".status-line")!.textContent).toBe("last checked just now");

    await pressCheck();
    await vi.waitFor(() => expect(onChecked).toHaveBeenCalledTimes(3), SLOW);
    expect(onChecked.mock.calls[2]![0]).toEqual([]);
  });

  it("shows a failed check on the inbox's error line only, and keeps checking", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ["setTimeout", "clearTimeout"] });
    publishWithNeighbours();
    relay.fixedAnswer = { status: 502, body: "{}" };
    const onChecked = vi.fn();
    saveIdentitySettings(DEE, { ...DEFAULT_IDENTITY_SETTINGS, checkIntervalMinutes: 1 });
    render(
      <MailboxView address={DEE} bundle={dee} pins={localTreeHeadPins(DEE)} sealer={sealer} onLock={() => undefined} onStartOver={startOver} onChecked={onChecked} />,
    );
    await vi.waitFor(() => expect(document.querySelector(".status-line.err")).not.toBeNull(), SLOW);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(button("Check for new mail").disabled).toBe(false);
    relay.fixedAnswer = null;
    await deliverToDee("after the failure");
    // One failure doubles the wait.
    await act(() => void vi.advanceTimersByTime(60_000));
    expect(button("Check for new mail").disabled).toBe(false);
    await act(() => void vi.advanceTimersByTime(60_000));
    expect(button("checking…").disabled).toBe(true);
    await vi.waitFor(() => expect(onChecked).toHaveBeenCalledTimes(1), SLOW);
    expect(document.querySelector(".status-line.err")).toBeNull();
    expect(document.querySelector(".msg-row .msg-subject")!.textContent).toBe("after the failure");
  });

  it("tells the desktop of new mail at the identity's level, and a click on the notification opens the message", async () => {
    publishWithNeighbours();
    await deliverToDee("notified");
    saveIdentitySettings(DEE, { ...DEFAULT_IDENTITY_SETTINGS, notificationLevel: "sender-and-subject" });
    let click: (answer: unknown) => void = () => undefined;
    const invoke = enterShell(async () => undefined);
    invoke.mockImplementation(async (command) => {
      if (command === "notify") return { outcome: "shown", id: 1 };
      if (command === "shell_events") return new Promise((answer) => (click = answer));
      throw new Error("unexpected command " + command);
    });
    try {
      const mailbox = show();
      await vi.waitFor(() => expect(invoke.mock.calls.filter(([command]) => command === "notify")).toHaveLength(1), SLOW);
      const [, shown] = invoke.mock.calls.find(([command]) => command === "notify")!;
      const digest = (shown as { target: string }).target;
      expect(shown).toEqual({ summary: BOB, body: "notified", urgency: "normal", target: digest });
      expect(digest).toMatch(/^[0-9a-f]{64}$/);

      fireEvent.click(tab("status"));
      click({ events: [{ type: "notification-opened", target: digest }] });
      await vi.waitFor(() => expect(screen.getByRole("tab", { selected: true }).textContent).toBe("inbox"));
      await vi.waitFor(() => expect(document.body.textContent).toContain("notified"));
      expect(document.querySelector(".msg-row")).toBeNull();
      mailbox.unmount();
      click({ events: [] });
    } finally {
      leaveShell();
    }
  });
});

describe("status tab", () => {
  it("shows the keys and 'verifying inclusion proof…' until the check completes, then its outcome and the pinned head in place", async () => {
    publishWithNeighbours();
    show();
    fireEvent.click(tab("status"));
    expect(heading()).toBe("Keys & directory status");
    expect(document.querySelector(".lead")!.textContent).toBe(WORDS_RESTORE_TEXT);
    expect(keyRows()).toEqual([
      ["Signing key", "Ed25519", fingerprint(dee.signing.publicKey)],
      ["Ratchet key", "MLS / HPKE · epoch 0", fingerprint(dee.ratchet.publicKey)],
      ["Key directory", " ", "verifying inclusion proof…"],
      ["Tree head", " ", "not checked yet"],
    ]);
    expect(directoryRow().valueClass).toBe("fp mono pending");

    await vi.waitFor(() => expect(directoryRow().value).toBe("proof verified locally"));
    const head = directory.log().head();
    expect(keyRows().slice(2)).toEqual([
      ["Key directory", "leaf 4 of 9", "proof verified locally"],
      ["Tree head", "size 9 · root " + shortRoot(head), "checked just now"],
    ]);
    expect(directoryRow().valueClass).toBe("fp mono");
    expect((document.querySelector(".fp .tag") as HTMLElement).style.display).toBe("inline");
    expect(pinnedOnDevice()).toEqual(head);

    fireEvent.click(tab("inbox"));
    fireEvent.click(tab("status"));
    expect(directoryRow()).toMatchObject({ type: "leaf 4 of 9", value: "proof verified locally" });
    expect(directory.lookups).toEqual([DEE]);
  });

  it.each<[string, () => void, ReturnType<typeof directoryRow>, string[], string | null]>([
    [
      "a proof that does not verify",
      () => void (directory.breakProofs = true),
      { type: "leaf 4 of 9", value: "proof failed to verify!", valueClass: "fp mono", valueColor: "var(--danger)" },
      [],
      "inclusion proof is not for the signed tree head",
    ],
    [
      "a proof that cannot be read",
      () => (directory.rewriteEntry = (entry) => ({ ...entry, proof: { ...entry.proof, hashes: {} } })),
      { type: "leaf 4 of 9", value: "directory-service unreachable", valueClass: "fp mono", valueColor: "" },
      [],
      "directory entry is malformed: proof.hashes",
    ],
    [
      "a directory that cannot answer",
      () => void (directory.fixedAnswer = { status: 503, body: "{}" }),
      { type: " ", value: "directory-service unreachable", valueClass: "fp mono", valueColor: "" },
      [],
      null,
    ],
    [
      "an address that was never published",
      () => directory.entries.delete(DEE),
      { type: " ", value: "no entry for this address!", valueClass: "fp mono", valueColor: "var(--danger)" },
      [MISSING_BANNER + MISSING_WARNING],
      null,
    ],
    [
      "an entry that holds other keys",
      () => directory.entries.set(DEE, publishedKeys(mallory)),
      { type: "leaf 4 of 9", value: "entry holds other keys!", valueClass: "fp mono", valueColor: "var(--danger)" },
      [REPLACED_BANNER + REPLACED_WARNING],
      null,
    ],
  ])("shows %s", async (_case, arrange, row, shownBanners, reason) => {
    publishWithNeighbours();
    arrange();
    show();
    fireEvent.click(tab("status"));
    await vi.waitFor(() => expect(directoryRow().value).not.toBe("verifying inclusion proof…"));
    expect(directoryRow()).toEqual(row);
    expect(document.querySelector(".status-line.err")?.textContent ?? null).toBe(reason);
    // The self-monitoring banners stand over every tab.
    for (const name of ["status", "inbox", "compose"]) {
      fireEvent.click(tab(name));
      expect(banners()).toEqual(shownBanners);
    }
  });

  it("keeps the keys and the directory outcome but offers no start-over in a product build", async () => {
    vi.stubGlobal("__HUSHBOX_DEV_CONTROLS__", false);
    publishWithNeighbours();
    show();
    fireEvent.click(tab("status"));
    await vi.waitFor(() => expect(directoryRow()).toMatchObject({ type: "leaf 4 of 9", value: "proof verified locally" }));
    expect(document.querySelectorAll(".key-row")).toHaveLength(4);
    expect(screen.queryByRole("button", { name: /Start over/ })).toBeNull();
  });

  it("starts over: both stored items and the stored mail gone, then the page reloaded", async () => {
    localStorage.setItem("hushbox.address", DEE);
    localStorage.setItem("hushbox.encryptedBundle", "{}");
    const stored = { digest: "ab".repeat(32) };
    await (await openMailStore(DEE, dee)).addMany([stored], (item) => item);
    show();
    fireEvent.click(tab("status"));
    fireEvent.click(button("Start over (dev only — clears local vault)"));
    expect([localStorage.getItem("hushbox.address"), localStorage.getItem("hushbox.encryptedBundle")]).toEqual([null, null]);
    await vi.waitFor(() => expect(reloadPage).toHaveBeenCalledTimes(1));
    expect(await (await openMailStore(DEE, dee)).kept([stored.digest])).toEqual(new Set());
  });
});

describe("settings tab", () => {
  const control = (name: string) => screen.getByLabelText(name) as HTMLInputElement | HTMLSelectElement;
  const optionTexts = (name: string) => [...(control(name) as HTMLSelectElement).options].map((option) => option.textContent);
  const settingRows = () =>
    [...document.querySelectorAll(".key-row")].map((row) => [row.querySelector(".label")!.textContent, row.querySelector(".setting")!.textContent]);

  it("shows the identity's settings in rows, with the defaults before any choice", () => {
    show();
    fireEvent.click(tab("settings"));
    expect(heading()).toBe("Settings");
    expect(settingRows()).toEqual([
      ["Check for mail every", "minutes"],
      ["Notifications", "OffNew messageSenderSender and subject"],
      ["Lock after", "Never5 minutes idle15 minutes idle30 minutes idle60 minutes idle"],
      ["Start at login", ""],
    ]);
    expect(optionTexts("Notifications")).toEqual(["Off", "New message", "Sender", "Sender and subject"]);
    expect(optionTexts("Lock after")).toEqual(["Never", "5 minutes idle", "15 minutes idle", "30 minutes idle", "60 minutes idle"]);
    expect([control("Check for mail every").value, control("Notifications").value, control("Lock after").value]).toEqual(["5", "new-message", "never"]);
    expect((control("Start at login") as HTMLInputElement).checked).toBe(false);
    expect(localStorage.length).toBe(0);
  });

  it("saves each change at once, for this identity only, and shows it again when the mailbox opens again", () => {
    const view = show();
    fireEvent.click(tab("settings"));
    fireEvent.change(control("Check for mail every"), { target: { value: "12" } });
    fireEvent.change(control("Notifications"), { target: { value: "sender-and-subject" } });
    fireEvent.change(control("Lock after"), { target: { value: "30" } });
    fireEvent.click(control("Start at login"));
    const chosen = { checkIntervalMinutes: 12, notificationLevel: "sender-and-subject", autoLockMinutes: 30, startAtLogin: true };
    expect(loadIdentitySettings(DEE)).toEqual(chosen);
    expect(loadIdentitySettings(BOB)).toEqual(DEFAULT_IDENTITY_SETTINGS);

    fireEvent.change(control("Lock after"), { target: { value: "never" } });
    expect(loadIdentitySettings(DEE)).toEqual({ ...chosen, autoLockMinutes: null });
    fireEvent.change(control("Lock after"), { target: { value: "30" } });

    fireEvent.click(tab("inbox"));
    view.unmount();
    show();
    fireEvent.click(tab("settings"));
    expect([control("Check for mail every").value, control("Notifications").value, control("Lock after").value]).toEqual(["12", "sender-and-subject", "30"]);
    expect((control("Start at login") as HTMLInputElement).checked).toBe(true);
  });

  it.each<[string, string, number]>([
    ["a whole number in range", "17", 17],
    ["a fraction", "7.4", 7],
    ["zero", "0", 1],
    ["a negative number", "-5", 1],
    ["more than an hour", "99", 60],
    ["nothing", "", 9],
    ["spaces", "  ", 9],
  ])("checks for mail at an interval in range when the field holds %s", (_, typed, saved) => {
    show();
    fireEvent.click(tab("settings"));
    fireEvent.change(control("Check for mail every"), { target: { value: "9" } });
    fireEvent.change(control("Check for mail every"), { target: { value: typed } });
    expect(loadIdentitySettings(DEE).checkIntervalMinutes).toBe(saved);
    expect(control("Check for mail every").value).toBe(String(saved));
  });
});

describe("locking", () => {
  it("locks from the status tab's Lock now", () => {
    const onLock = vi.fn();
    render(<MailboxView address={DEE} bundle={dee} pins={localTreeHeadPins(DEE)} sealer={sealer} onLock={onLock} onStartOver={startOver} />);
    fireEvent.click(tab("status"));
    fireEvent.click(button("Lock now"));
    expect(onLock).toHaveBeenCalledTimes(1);
  });

  // Only the clock is faked: an idle time passed unseen by timers locks at the next activity.
  it.each<[string, number]>([
    ["never", 0],
    ["5", 1],
  ])("locks after the idle time chosen in the settings: %s", (choice, locks) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    const onLock = vi.fn();
    render(<MailboxView address={DEE} bundle={dee} pins={localTreeHeadPins(DEE)} sealer={sealer} onLock={onLock} onStartOver={startOver} />);
    fireEvent.click(tab("settings"));
    fireEvent.change(screen.getByLabelText("Lock after"), { target: { value: choice } });
    vi.setSystemTime(Date.now() + 5 * 60_000 - 1);
    window.dispatchEvent(new Event("keydown"));
    expect(onLock).not.toHaveBeenCalled();
    vi.setSystemTime(Date.now() + 5 * 60_000);
    window.dispatchEvent(new Event("pointermove"));
    expect(onLock).toHaveBeenCalledTimes(locks);
  });
});

describe("encrypted backup", () => {
  it("saves the open mailbox's backup from the status tab, under the key the vault holds for backups", async () => {
    const words = "legal winner thank year wave sausage worth useful legal winner thank yellow";
    publishWithNeighbours();
    const invoke = enterShell(async () => ({ outcome: "saved" }));
    try {
      render(
        <MailboxView
          address={DEE}
          bundle={dee}
          pins={localTreeHeadPins(DEE)}
          sealer={{ ...sealer, backupKey: await backupKeyFromPhrase(words) }}
          onLock={() => undefined}
          onStartOver={startOver}
        />,
      );
      fireEvent.click(tab("status"));
      fireEvent.click(button(SAVE_BACKUP_BUTTON));
      await vi.waitFor(() => expect(screen.getByText("backup saved")).toBeTruthy());
      const [, args] = invoke.mock.calls.find(([command]) => command === "save_file")!;
      expect(await openBackup(fromBase64(args.bytes as string), words)).toMatchObject({ ok: true, address: DEE, bundle: dee, items: [] });
    } finally {
      leaveShell();
    }
  });
});

describe("self-monitoring", () => {
  // Only the period is faked; waiting on the loopback directory uses the real clock, since
  // vi.waitFor would move the faked one.
  beforeEach(() => void vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] }));

  it("offers to publish a missing entry again: the same keys go back, and the check then finds them", async () => {
    vi.stubGlobal("Worker", FakePowWorker);
    publishWithNeighbours();
    directory.entries.delete(DEE);
    show();
    fireEvent.click(tab("status"));
    await vi.waitFor(() => expect(directoryRow().value).toBe("no entry for this address!"));
    fireEvent.click(button("Publish again"));
    await vi.waitFor(() => expect(directoryRow().value).toBe("proof verified locally"), SLOW);
    expect(banners()).toEqual([]);
    expect(screen.queryByRole("button", { name: "Publish again" })).toBeNull();
    expect(directory.entries.get(DEE)).toMatchObject({ signingPublicKey: toHex(dee.signing.publicKey), ratchetPublicKey: toHex(dee.ratchet.publicKey) });
    vi.unstubAllGlobals();
  });

  it("looks the own entry up again every ten minutes and raises the banner by what it finds", async () => {
    show();
    await until(() => banners().length === 1);
    expect(banners()).toEqual([MISSING_BANNER + MISSING_WARNING]);

    // Published meanwhile, but under someone else's keys.
    directory.entries.set(DEE, publishedKeys(mallory));
    vi.advanceTimersByTime(SELF_MONITORING_PERIOD_MS - 1);
    expect(directory.lookups).toEqual([DEE]);
    vi.advanceTimersByTime(1);
    await until(() => banners()[0] !== MISSING_BANNER + MISSING_WARNING);
    expect(banners()).toEqual([REPLACED_BANNER + REPLACED_WARNING]);
    expect(directory.lookups).toEqual([DEE, DEE]);
  });

  it("stays quiet for an honest directory, check after check, and stops when the mailbox is left", async () => {
    publishWithNeighbours();
    const view = show();
    await until(() => pinnedOnDevice() !== null);
    vi.advanceTimersByTime(SELF_MONITORING_PERIOD_MS);
    await until(() => directory.lookups.length === 2);
    vi.advanceTimersByTime(SELF_MONITORING_PERIOD_MS);
    await until(() => directory.lookups.length === 3);
    await new Promise((done) => setTimeout(done, 50));
    for (const name of ["inbox", "compose", "status"]) {
      fireEvent.click(tab(name));
      expect(banners()).toEqual([]);
    }
    view.unmount();
    vi.advanceTimersByTime(SELF_MONITORING_PERIOD_MS);
    expect(directory.lookups).toHaveLength(3);
  });
});

describe("two histories", () => {
  // The same size as Dee's pin, over a log in which Bob's leaf holds Mallory's keys.
  function forkedHead(): SignedTreeHead {
    const honest = directory.log();
    return new StandInLog().append(...honest.leaves.slice(0, -1), publishedLeaf(BOB, publishedKeys(mallory))).head();
  }

  async function mailFromBobCarrying(head: SignedTreeHead | null) {
    const sealed = await sealEnvelope(bob, BOB, DEE, toHex(dee.ratchet.publicKey), "hi", "there", head);
    relay.store(mailboxTokenOf(toHex(dee.ratchet.publicKey)), sealed);
  }

  async function checkMail() {
    fireEvent.click(tab("inbox"));
    await pressCheck();
    await vi.waitFor(() => expect(document.querySelector(".msg-row .badge")).not.toBeNull(), SLOW);
    return document.querySelector(".msg-row .badge")!.textContent;
  }

  it.each<[string, () => Promise<SignedTreeHead>, string]>([
    [
      "mail that carries a head of the pin's size from a forked view",
      async () => {
        const forked = forkedHead();
        await mailFromBobCarrying(forked);
        return forked;
      },
      "two signed heads of size 9",
    ],
    [
      "mail that carries an older head the directory's proof cannot join to the pin",
      async () => {
        const leaves = directory.log().leaves.slice(0, 5);
        leaves[2] = { ...leaves[2]!, ...publishedKeys(bob) };
        const forked = new StandInLog().append(...leaves).head();
        await mailFromBobCarrying(forked);
        return forked;
      },
      "two signed heads of sizes 9 and 5",
    ],
    [
      "a directory whose current head rewrites its history",
      async () => {
        directory.entries.set("ann@hushbox.test", publishedKeys(bob));
        await mailFromBobCarrying(null);
        return directory.log().head();
      },
      "two signed heads of size 9",
    ],
  ])("holds the mailbox on %s: banner, evidence, no verified label, sending refused", async (_case, arrange, evidenceLine) => {
    publishWithNeighbours();
    show();
    await vi.waitFor(() => expect(pinnedOnDevice()).not.toBeNull());
    const pinned = pinnedOnDevice()!;
    const conflicting = await arrange();

    expect(await checkMail()).toBe("directory proof failed");
    for (const name of ["inbox", "compose", "status"]) {
      fireEvent.click(tab(name));
      expect(banners()).toEqual([TWO_HISTORIES_BANNER + TWO_HISTORIES_WARNING]);
    }
    expect(keyRows().at(-1)).toEqual(["Fork evidence", evidenceLine, `root ${shortRoot(pinned)}root ${shortRoot(conflicting)}`]);
    expect(localTreeHeadPins(DEE).forkEvidence()).toEqual({ pinned, conflicting });

    fireEvent.click(tab("compose"));
    fireEvent.input(screen.getByRole("textbox", { name: "Recipient" }), { target: { value: BOB } });
    fireEvent.input(screen.getByRole("textbox", { name: "Message" }), { target: { value: "hello" } });
    const lookupsBefore = directory.lookups.length;
    fireEvent.click(button("Seal and send"));
    await vi.waitFor(() => expect(document.querySelector(".status-line.err")?.textContent).toBe(PROOF_REFUSAL + ": directory showed two histories"));
    expect(directory.lookups).toHaveLength(lookupsBefore);
    expect(relay.deliveries).toEqual([]);
  });

  it("ignores a carried head whose signature does not verify and labels the message by its sender's entry", async () => {
    publishWithNeighbours();
    show();
    await vi.waitFor(() => expect(pinnedOnDevice()).not.toBeNull());
    const forked = forkedHead();
    await mailFromBobCarrying({ ...forked, signature: flipFirstDigit(forked.signature) });

    expect(await checkMail()).toBe("verified");
    expect(banners()).toEqual([]);
    expect(localTreeHeadPins(DEE).held()).toBe(false);
  });

  it("changes nothing but the head line when mail carries the honest head", async () => {
    publishWithNeighbours();
    show();
    await vi.waitFor(() => expect(pinnedOnDevice()).not.toBeNull());
    await mailFromBobCarrying(directory.log().head());
    expect(await checkMail()).toBe("verified");
    expect(banners()).toEqual([]);
    fireEvent.click(tab("status"));
    expect(keyRows().map(([label]) => label)).toEqual(["Signing key", "Ratchet key", "Key directory", "Tree head"]);
    expect(document.querySelector(".status-line.err")).toBeNull();
  });
});

describe("a directory that does not prove its history", () => {
  // Dee's pin holds the log of 8 leaves from before Bob published; Bob's entry needs the head of 9.
  async function pinnedBeforeBobPublished() {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.stubGlobal("Worker", FakePowWorker);
    publishWithNeighbours();
    directory.entries.delete(BOB);
    show();
    await openingCheckDone();
    await vi.waitFor(() => expect(pinnedOnDevice()?.treeSize).toBe(8), SLOW);
    directory.entries.set(BOB, publishedKeys(bob));
  }

  const later = (ms: number) => vi.setSystemTime(Date.now() + ms);
  const errorLine = () => document.querySelector(".status-line.err")?.textContent;
  const messageField = () => screen.getByRole("textbox", { name: "Message" }) as HTMLTextAreaElement;

  async function checkMailOnce(consistencyRequests: number) {
    fireEvent.click(tab("inbox"));
    await pressCheck();
    await vi.waitFor(() => expect(directory.consistencyRequests).toHaveLength(consistencyRequests), SLOW);
    await vi.waitFor(() => expect(button("Check for new mail").disabled).toBe(false), SLOW);
  }

  it.each<[string, FixedAnswer, string]>([
    ["refused", { status: 503, body: "{}" }, "consistency fetch failed: 503"],
    ["answered for other sizes", { status: 200, body: JSON.stringify({ from: 1, to: 2, hashes: [] }) }, "consistency answer is malformed"],
  ])("holds a send whose recipient needs the newer head while the proof is %s, and sends once it arrives", async (_case, withheld, reason) => {
    await pinnedBeforeBobPublished();
    directory.withheldConsistency = withheld;
    fireEvent.click(tab("compose"));
    fireEvent.input(screen.getByRole("textbox", { name: "Recipient" }), { target: { value: BOB } });
    fireEvent.input(messageField(), { target: { value: "hello" } });
    fireEvent.click(button("Seal and send"));
    await vi.waitFor(() => expect(errorLine()).toBe(HISTORY_WAIT + ": consistency proof could not be fetched: " + reason), SLOW);
    expect(relay.deliveries).toEqual([]);
    expect(pinnedOnDevice()!.treeSize).toBe(8);
    expect(messageField().value).toBe("hello");

    // Pressed again at once: the directory is not asked before the back-off is over.
    fireEvent.click(button("Seal and send"));
    await vi.waitFor(
      () => expect(errorLine()).toBe(HISTORY_WAIT + ": consistency proof could not be fetched: waiting before asking the directory again"),
      SLOW,
    );
    expect(directory.consistencyRequests).toEqual(["8-9"]);
    expect(relay.deliveries).toEqual([]);

    directory.withheldConsistency = null;
    later(backOffAfter(1));
    fireEvent.click(button("Seal and send"));
    await vi.waitFor(() => expect(document.querySelector(".badge")?.textContent).toBe("sealed and delivered to " + BOB), SLOW);
    expect(directory.consistencyRequests).toEqual(["8-9", "8-9"]);
    expect(relay.deliveries).toEqual([mailboxTokenOf(toHex(bob.ratchet.publicKey))]);
    expect(pinnedOnDevice()).toEqual(directory.log().head());
  });

  it("says so after repeated failures and not before, on every tab, until a proof arrives", async () => {
    await pinnedBeforeBobPublished();
    directory.withheldConsistency = { status: 503, body: "{}" };
    const sealed = await sealEnvelope(bob, BOB, DEE, toHex(dee.ratchet.publicKey), "hi", "there", directory.log().head());
    relay.store(mailboxTokenOf(toHex(dee.ratchet.publicKey)), sealed);

    for (let failures = 1; failures <= UNPROVEN_AFTER_FAILURES; failures++) {
      expect(banners()).toEqual([]);
      await checkMailOnce(failures);
      later(backOffAfter(failures));
    }
    // The message that carried the newer head, from a sender whose entry needs it too.
    expect(document.querySelector(".msg-row .badge")!.textContent).toBe("directory history unproven");
    for (const name of ["inbox", "compose", "status"]) {
      fireEvent.click(tab(name));
      expect(banners()).toEqual([UNPROVEN_HISTORY_BANNER + UNPROVEN_HISTORY_WARNING]);
    }
    expect(localTreeHeadPins(DEE).held()).toBe(false);
    expect(pinnedOnDevice()!.treeSize).toBe(8);

    directory.withheldConsistency = null;
    await checkMailOnce(UNPROVEN_AFTER_FAILURES + 1);
    expect(banners()).toEqual([]);
    expect(pinnedOnDevice()).toEqual(directory.log().head());
  });
});

describe("pins sealed with the identity", () => {
  async function deleteSealedPin() {
    const { key } = (await rawRecords("records")).find((record) => record.key[1] === "pinnedTreeHead")!;
    await changeRaw("records", (records) => records.delete(key));
  }

  it("keeps the mailbox's pin out of local storage and across a lock, and reports it once it is gone", async () => {
    publishWithNeighbours();
    const pins = await openSealedPins(DEE, dee);
    const mailbox = render(<MailboxView address={DEE} bundle={dee} pins={pins} sealer={sealer} onLock={() => undefined} onStartOver={startOver} />);
    await openingCheckDone();
    await vi.waitFor(() => expect(pins.pinned()).not.toBeNull());
    const pinned = pins.pinned()!;
    fireEvent.click(tab("status"));
    await until(() => directoryRow().value !== "verifying inclusion proof…");
    mailbox.unmount();
    await pins.written();
    expect(Object.keys(localStorage)).toEqual([]);
    expect((await openSealedPins(DEE, dee)).pinned()).toEqual(pinned);

    await deleteSealedPin();
    const reopened = await openSealedPins(DEE, dee);
    render(<MailboxView address={DEE} bundle={dee} pins={reopened} sealer={sealer} onLock={() => undefined} onStartOver={startOver} />);
    for (const name of ["inbox", "compose", "status"]) {
      fireEvent.click(tab(name));
      expect(banners()).toEqual([PIN_LOST_BANNER + PIN_LOST_WARNING]);
    }
    await until(() => directoryRow().value !== "verifying inclusion proof…");
    expect(directoryRow().value).toBe("proof failed to verify!");
    fireEvent.click(tab("compose"));
    fireEvent.input(screen.getByRole("textbox", { name: "Recipient" }), { target: { value: BOB } });
    fireEvent.input(screen.getByRole("textbox", { name: "Message" }), { target: { value: "hello" } });
    fireEvent.click(button("Seal and send"));
    await vi.waitFor(() => expect(document.querySelector(".status-line.err")?.textContent).toBe(PROOF_REFUSAL + ": pinned tree head is missing"));
    expect(relay.deliveries).toEqual([]);
    expect(reopened.pinned()).toBeNull();
    expect(Object.keys(localStorage)).toEqual([]);
  });
});
