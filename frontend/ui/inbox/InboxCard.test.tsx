import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { concatBytes, fromBase64, toHex, utf8Decode, utf8Encode } from "../../core/bytes";
import { signEd25519 } from "../../core/crypto/ed25519";
import { type Envelope, sealEnvelope, signingInput } from "../../core/envelope";
import { setupBaseReceiver, setupBaseSender } from "../../core/hpke";
import { generateKeyBundle, type KeyBundle } from "../../core/keys";
import { unframeBlob } from "../../core/relay";
import { StandInLog } from "../../core/testing/directoryStandIn";
import checkpoints from "../../core/testdata/envelope-v3-transcript.json";
import { closedPortUrl, flipFirstDigit, mailboxTokenOf, publishedKeys, publishedLeaf, type StandInEntry, useStandInServices } from "../testing/mailStandIns";
import { pointServicesAt } from "../testing/settingsMock";
import { trustSessionFor } from "../testing/trustSession";
import { InboxHarness } from "../testing/inboxHarness";
import { openMailStore } from "../../core/mailStore";
import type { InboxItem } from "./checkMail";
import { AGE_REDRAW_MS, DELETE_QUESTION } from "./InboxCard";
import { FIRST_FORM_NOTE, forwardedWarning, SPOOFING_WARNING, UNREADABLE_EXPLANATION } from "./MessageDetail";

vi.mock("../../core/settings", () => import("../testing/settingsMock"));

const { directory, relay } = useStandInServices();
let alice: KeyBundle;
let bob: KeyBundle;
let carol: KeyBundle;
const ALICE = "alice@hushbox.test";
const BOB = "bob@hushbox.test";
const SLOW = { timeout: 10000 };

beforeAll(async () => {
  [alice, bob, carol] = await Promise.all([generateKeyBundle(), generateKeyBundle(), generateKeyBundle()]);
});

beforeEach(() => {
  directory.entries.set(ALICE, publishedKeys(alice));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function deliver(to: KeyBundle, from: KeyBundle, address: string, subject: string, body: string, recipient = BOB) {
  const sealed = await sealEnvelope(from, address, recipient, toHex(to.ratchet.publicKey), subject, body);
  relay.store(mailboxTokenOf(toHex(bob.ratchet.publicKey)), sealed);
  return sealed;
}

// Sealed by hand, as anyone holding bob's public ratchet key can.
function deliverPlaintext(plaintext: Uint8Array) {
  const { enc, context } = setupBaseSender(bob.ratchet.publicKey, new Uint8Array(0));
  relay.store(mailboxTokenOf(toHex(bob.ratchet.publicKey)), concatBytes(enc, context.seal(new Uint8Array(0), plaintext)));
}

// The first form, signed over subject and body only, as older clients sealed it.
function deliverFirstForm(subject: string, body: string) {
  const envelope: Envelope = {
    senderAddress: ALICE,
    senderSigningPublicKey: toHex(alice.signing.publicKey),
    signature: toHex(signEd25519(alice.signing.secretKey, signingInput(subject, body))),
    subject,
    body,
    sentAt: Date.now(),
  };
  deliverPlaintext(utf8Encode(JSON.stringify(envelope)));
}

// A first-form envelope whose signature was made with another key.
function deliverWithForeignSignature(address: string) {
  const envelope: Envelope = {
    senderAddress: address,
    senderSigningPublicKey: toHex(alice.signing.publicKey),
    signature: toHex(signEd25519(carol.signing.secretKey, signingInput("forged", "text"))),
    subject: "forged",
    body: "text",
    sentAt: Date.now(),
  };
  deliverPlaintext(utf8Encode(JSON.stringify(envelope)));
}

const checkButton = () => screen.getByRole("button", { name: /Check for new mail|checking…/ }) as HTMLButtonElement;
const rows = () => [...document.querySelectorAll<HTMLButtonElement>(".msg-row")];
const rowText = (row: Element) => ({
  avatar: row.querySelector(".avatar")!.textContent,
  sender: row.querySelector(".msg-sender")!.textContent,
  time: row.querySelector(".msg-time")!.textContent,
  subject: row.querySelector(".msg-subject")!.textContent,
  snippet: row.querySelector(".msg-snippet")!.textContent,
  badge: row.querySelector(".badge")!.className + ": " + row.querySelector(".badge")!.textContent,
});
const unreadableRowText = (row: Element) => ({
  avatar: row.querySelector(".avatar")!.textContent,
  sender: row.querySelector(".msg-sender"),
  subject: row.querySelector(".msg-subject")!.textContent,
  time: row.querySelector(".msg-time")!.textContent,
  snippet: row.querySelector(".msg-snippet")!.textContent,
  badge: row.querySelector(".badge")!.className + ": " + row.querySelector(".badge")!.textContent,
});

async function checkMailAsBob() {
  render(<InboxHarness address={BOB} bundle={bob} trust={trustSessionFor(BOB)} keysForCheck={async () => bob} />);
  fireEvent.click(checkButton());
  await vi.waitFor(() => expect(checkButton().disabled).toBe(false), SLOW);
}

describe("inbox against the directory and relay", () => {
  it("lists a delivered message from a sender whose directory key matches as verified", async () => {
    await deliver(bob, alice, ALICE, "Lunch", "At noon?\n  bring  the map");
    await checkMailAsBob();
    expect(rows().map(rowText)).toEqual([
      {
        avatar: "AL",
        sender: ALICE,
        time: "just now",
        subject: "Lunch",
        snippet: "At noon?\n  bring  the map",
        badge: "badge badge-good: verified",
      },
    ]);
    fireEvent.click(rows()[0]!);
    expect(document.querySelector(".spoofing-banner")).toBeNull();
    expect(screen.getByRole("heading").textContent).toBe("Lunch");
    expect(document.querySelector(".key-row .label")!.textContent).toBe("From" + ALICE);
    expect(document.querySelector(".key-row .type.mono")!.textContent).toBe(ALICE);
    expect(document.querySelector(".badge")!.className).toBe("badge badge-good");
    expect(document.querySelector(".card p:last-child")!.textContent).toBe("At noon?\n  bring  the map");
    expect(document.querySelector(".status-line")).toBeNull();
  });

  it("never shows a signed message of the first form as verified: its own badge in list and detail, and a note that sender, recipient and time are unsigned", async () => {
    deliverFirstForm("old", "from an older client");
    await checkMailAsBob();
    expect(rowText(rows()[0]!)).toMatchObject({ sender: ALICE, subject: "old", badge: "badge badge-plain: older format" });
    fireEvent.click(rows()[0]!);
    expect(document.querySelector(".spoofing-banner")).toBeNull();
    expect(document.querySelector(".badge")!.className + ": " + document.querySelector(".badge")!.textContent).toBe(
      "badge badge-plain: older format",
    );
    expect(document.querySelector(".status-line")!.textContent).toBe(FIRST_FORM_NOTE);
    expect(FIRST_FORM_NOTE).toBe("older message format — sender, recipient and time are not signed");
  });

  it("flags a genuinely signed message its sender addressed to someone else, without asking the directory", async () => {
    await deliver(bob, alice, ALICE, "for carol", "pay the bearer", "carol@hushbox.test");
    await checkMailAsBob();
    expect(rowText(rows()[0]!)).toMatchObject({ subject: "for carol", badge: "badge badge-bad: not addressed to you" });
    expect(directory.lookups).toEqual([]);
    fireEvent.click(rows()[0]!);
    const banner = document.querySelector(".spoofing-banner")!;
    expect(banner.querySelector("strong")!.textContent).toBe("not addressed to you.");
    expect(banner.textContent).toBe("not addressed to you." + forwardedWarning("carol@hushbox.test"));
    expect(banner.textContent).toContain("addressed it to carol@hushbox.test, not to you");
  });

  // The sender signs the carried head's checkpoint, so a head swapped on the way takes the signature with it.
  it("never calls a message verified once the head it carries was swapped on the way", async () => {
    const carried = { ...directory.log().head(), checkpoint: checkpoints.cases[0].checkpoint };
    const sealed = await sealEnvelope(alice, ALICE, BOB, toHex(bob.ratchet.publicKey), "honest", "x", carried);
    relay.store(mailboxTokenOf(toHex(bob.ratchet.publicKey)), sealed);
    const plaintext = setupBaseReceiver(sealed.subarray(0, 32), bob.ratchet.secretKey, new Uint8Array(0)).open(new Uint8Array(0), sealed.subarray(32));
    const otherLog = new StandInLog().append(publishedLeaf("carol@hushbox.test", publishedKeys(carol)));
    const swapped = { ...otherLog.head(), checkpoint: checkpoints.cases[1].checkpoint };
    deliverPlaintext(utf8Encode(JSON.stringify({ ...JSON.parse(utf8Decode(plaintext)), subject: "honest", treeHead: swapped })));
    await checkMailAsBob();
    expect(rows().map((row) => [rowText(row).subject, rowText(row).badge])).toEqual([
      ["honest", "badge badge-good: verified"],
      ["honest", "badge badge-bad: signature invalid"],
    ]);
  });

  it.each<[string, () => void, string]>([
    ["the directory holds another key", () => directory.entries.set(ALICE, { ...publishedKeys(carol) }), "key mismatch — possible spoofing"],
    ["the directory's proof does not verify", () => (directory.breakProofs = true), "directory proof failed"],
    ["the sender is not in the directory", () => directory.entries.clear(), "sender not in directory"],
  ])("when %s, labels the message and opens it behind the banner", async (_case, arrange, label) => {
    arrange();
    await deliver(bob, alice, ALICE, "", "hello");
    await checkMailAsBob();
    expect(rowText(rows()[0]!)).toMatchObject({ subject: "(no subject)", badge: "badge badge-bad: " + label });
    fireEvent.click(rows()[0]!);
    const banner = document.querySelector(".spoofing-banner")!;
    expect(banner.querySelector("strong")!.textContent).toBe(label + ".");
    expect(banner.textContent).toBe(label + "." + SPOOFING_WARNING);
    expect(screen.getByRole("heading").textContent).toBe("(no subject)");
  });

  it.each<[string, (entry: StandInEntry) => unknown]>([
    ["the impostor's key under the sender's honest proof", (entry) => ({ ...entry, ...publishedKeys(carol) })],
    [
      "the impostor's key behind a head whose signature does not verify",
      (entry) => {
        const log = new StandInLog().append({ ...entry, ...publishedKeys(carol) });
        const forged = log.entry(ALICE);
        return { ...forged, proof: { ...forged.proof, signedTreeHead: { ...forged.proof.signedTreeHead, signature: flipFirstDigit(forged.proof.signedTreeHead.signature) } } };
      },
    ],
    ["the impostor's own entry in place of the sender's", () => directory.log().entry("carol@hushbox.test")],
  ])("never calls a message verified when the directory answers with %s", async (_case, rewrite) => {
    directory.entries.set("carol@hushbox.test", publishedKeys(carol));
    directory.rewriteEntry = (entry) => (entry.address === ALICE ? rewrite(entry) : entry);
    await deliver(bob, carol, ALICE, "pay me", "now");
    await checkMailAsBob();
    expect(rowText(rows()[0]!).badge).toBe("badge badge-bad: directory proof failed");
  });

  it("labels every validly signed message 'sender not in directory' while the directory is down", async () => {
    pointServicesAt(await closedPortUrl(), relay.baseUrl);
    await deliver(bob, alice, ALICE, "one", "1");
    await deliver(bob, carol, "carol@hushbox.test", "two", "2");
    await checkMailAsBob();
    expect(rows().map((row) => rowText(row).badge)).toEqual([
      "badge badge-bad: sender not in directory",
      "badge badge-bad: sender not in directory",
    ]);
    expect(document.querySelector(".status-line.err")).toBeNull();
  });

  it("lists every blob that is no envelope for this key as one unreadable row, and the rest as usual", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(Date.UTC(2026, 0, 1, 12));
    await deliver(bob, alice, ALICE, "first", "1");
    await deliver(carol, alice, ALICE, "for carol", "x", "carol@hushbox.test");
    deliverPlaintext(utf8Encode("not JSON"));
    deliverPlaintext(utf8Encode(JSON.stringify({ version: 4, subject: "from the future" })));
    deliverWithForeignSignature("mallory@hushbox.test");
    const sizes = relay.mailboxes.get(mailboxTokenOf(toHex(bob.ratchet.publicKey)))!.map((blob) => unframeBlob(fromBase64(blob)).length);
    await checkMailAsBob();
    expect(rows().map((row) => row.querySelector(".msg-subject")!.textContent)).toEqual([
      "first",
      "unreadable message",
      "unreadable message",
      "unreadable message",
      "forged",
    ]);
    expect(rowText(rows()[4]!).badge).toBe("badge badge-bad: signature invalid");
    expect(directory.lookups).toEqual([ALICE]);
    expect(unreadableRowText(rows()[2]!)).toEqual({
      avatar: "?",
      sender: null,
      subject: "unreadable message",
      time: "just now",
      snippet: sizes[2] + " bytes",
      badge: "badge badge-bad: could not be opened",
    });
    expect(rows().slice(1, 4).map((row) => unreadableRowText(row).snippet)).toEqual(sizes.slice(1, 4).map((size) => size + " bytes"));
    expect(document.querySelector(".status-line.err")).toBeNull();

    vi.setSystemTime(Date.UTC(2026, 0, 1, 14));
    fireEvent.click(rows()[1]!);
    const banner = document.querySelector(".spoofing-banner")!;
    expect(banner.textContent).toBe("unreadable message." + UNREADABLE_EXPLANATION);
    expect(screen.getByRole("heading").textContent).toBe("(unreadable message)");
    expect(document.querySelector(".key-row .label")!.textContent).toBe("Size" + sizes[1] + " bytes");
    expect(document.querySelector(".key-row .fp")!.textContent).toBe("2h ago");
    expect(document.querySelector(".badge")!.textContent).toBe("could not be opened");
  });

  it("shows a failed poll on the error line and keeps the list", async () => {
    await deliver(bob, alice, ALICE, "kept", "1");
    await checkMailAsBob();
    pointServicesAt(directory.baseUrl, await closedPortUrl());
    fireEvent.click(checkButton());
    await vi.waitFor(() => expect(document.querySelector(".status-line.err")).not.toBeNull(), SLOW);
    expect(rows().map((row) => rowText(row).subject)).toEqual(["kept"]);
    expect(document.querySelector(".status-line:not(.err)")!.textContent).toBe("last checked just now");
  });
});

describe("inbox list and detail views", () => {
  it("reads 'polling the relay…' while checking an empty mailbox, then 'Nothing here yet.'", async () => {
    render(<InboxHarness address={BOB} bundle={bob} trust={trustSessionFor(BOB)} keysForCheck={async () => bob} />);
    expect(screen.getByRole("heading").textContent).toBe("Inbox");
    expect(document.querySelector(".lead")!.textContent).toBe(
      "Every message here is decrypted locally, then checked against the sender's current key-directory entry — not just decrypted and trusted.",
    );
    expect(document.querySelector(".empty-state")!.textContent).toBe("Nothing here yet.");
    expect(document.querySelector(".status-line")).toBeNull();
    fireEvent.click(checkButton());
    await vi.waitFor(() => expect(checkButton().textContent).toBe("checking…"));
    expect(checkButton().disabled).toBe(true);
    expect(document.querySelector(".empty-state")!.textContent).toBe("polling the relay…");
    expect(document.querySelector(".status-line")).toBeNull();
    await vi.waitFor(() => expect(checkButton().textContent).toBe("Check for new mail"), SLOW);
    expect(document.querySelector(".empty-state")!.textContent).toBe("Nothing here yet.");
    expect(document.querySelector(".status-line")!.textContent).toBe("last checked just now");
  });

  it("lists a second check's batch above the first, and back keeps list and last-checked line", async () => {
    await deliver(bob, alice, ALICE, "first", "1");
    await checkMailAsBob();
    relay.mailboxes.clear();
    await deliver(bob, alice, ALICE, "second", "2");
    fireEvent.click(checkButton());
    await vi.waitFor(() => expect(rows()).toHaveLength(2), SLOW);
    expect(rows().map((row) => rowText(row).subject)).toEqual(["second", "first"]);
    fireEvent.click(rows()[1]!);
    fireEvent.click(screen.getByRole("button", { name: "← back" }));
    expect(rows().map((row) => rowText(row).subject)).toEqual(["second", "first"]);
    expect(document.querySelector(".status-line")!.textContent).toBe("last checked just now");
  });

  it("keeps the opened message on screen while a running check adds messages in front", async () => {
    await deliver(bob, alice, ALICE, "older", "old body");
    await checkMailAsBob();
    await deliver(bob, alice, ALICE, "newer", "new body");
    fireEvent.click(checkButton());
    fireEvent.click(rows()[0]!);
    expect(screen.getByRole("heading").textContent).toBe("older");
    await vi.waitFor(() => expect(directory.lookups).toHaveLength(2), SLOW);
    await new Promise((done) => setTimeout(done, 50));
    expect(screen.getByRole("heading").textContent).toBe("older");
    fireEvent.click(screen.getByRole("button", { name: "← back" }));
    // On a busy machine the check may still be storing the page: the list catches up, it is never replaced.
    await vi.waitFor(() => expect(rows().map((row) => rowText(row).subject)).toEqual(["newer", "older"]), SLOW);
  });

  it("moves the times on when the view is drawn again", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(Date.UTC(2026, 0, 1, 12));
    await deliver(bob, alice, ALICE, "dated", "1");
    await checkMailAsBob();
    vi.setSystemTime(Date.UTC(2026, 0, 1, 15));
    expect(rowText(rows()[0]!).time).toBe("just now");
    fireEvent.click(rows()[0]!);
    expect(document.querySelector(".key-row .fp")!.textContent).toBe("3h ago");
    fireEvent.click(screen.getByRole("button", { name: "← back" }));
    expect(rowText(rows()[0]!).time).toBe("3h ago");
    expect(document.querySelector(".status-line")!.textContent).toBe("last checked 3h ago");
  });
});

describe("ages that move on", () => {
  it("draws the list again while it is shown, so the last check and the times age with the clock", async () => {
    vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"] });
    vi.setSystemTime(Date.UTC(2026, 0, 1, 12));
    await deliver(bob, alice, ALICE, "dated", "1");
    await checkMailAsBob();
    vi.setSystemTime(Date.UTC(2026, 0, 1, 12, 3));
    expect(rowText(rows()[0]!).time).toBe("just now");
    vi.advanceTimersByTime(AGE_REDRAW_MS);
    await vi.waitFor(() => expect(rowText(rows()[0]!).time).toBe("3m ago"));
    expect(document.querySelector(".status-line")!.textContent).toBe("last checked 3m ago");
  });
});

describe("unread mail", () => {
  const marks = () =>
    rows().map((row) => [row.querySelector(".msg-subject")!.textContent, row.classList.contains("unread"), row.querySelectorAll(".unread-dot").length]);
  const renderInbox = () =>
    render(<InboxHarness address={BOB} bundle={bob} trust={trustSessionFor(BOB)} keysForCheck={async () => bob} />);

  it("marks new mail unread until it is opened, and keeps it read on entering again", async () => {
    await deliver(bob, alice, ALICE, "first", "1");
    await deliver(bob, alice, ALICE, "second", "2");
    deliverPlaintext(utf8Encode("not JSON"));
    await checkMailAsBob();
    expect(marks()).toEqual([
      ["first", true, 1],
      ["second", true, 1],
      ["unreadable message", true, 1],
    ]);
    expect(screen.getAllByRole("img", { name: "unread" })).toHaveLength(3);
    fireEvent.click(rows()[1]!);
    fireEvent.click(screen.getByRole("button", { name: "← back" }));
    fireEvent.click(rows()[2]!);
    fireEvent.click(screen.getByRole("button", { name: "← back" }));
    const afterReading = [
      ["first", true, 1],
      ["second", false, 0],
      ["unreadable message", false, 0],
    ];
    await vi.waitFor(() => expect(marks()).toEqual(afterReading));
    expect(screen.getAllByRole("img", { name: "unread" })).toHaveLength(1);
    cleanup();
    renderInbox();
    await vi.waitFor(() => expect(marks()).toEqual(afterReading));
  });

  it("counts mail kept before read state was kept as read", async () => {
    const older: InboxItem = {
      digest: "ab".repeat(32),
      envelope: { senderAddress: ALICE, senderSigningPublicKey: "", signature: "", subject: "from before", body: "", sentAt: 0 },
      label: "verified",
    };
    await (await openMailStore<InboxItem>(BOB, bob)).addMany([older], (item) => item);
    await deliver(bob, alice, ALICE, "new", "1");
    await checkMailAsBob();
    expect(marks()).toEqual([
      ["new", true, 1],
      ["from before", false, 0],
    ]);
  });
});

describe("inbox kept on the device", () => {
  const subjects = () => rows().map((row) => rowText(row).subject);
  const enterInboxAgain = () => {
    cleanup();
    render(<InboxHarness address={BOB} bundle={bob} trust={trustSessionFor(BOB)} keysForCheck={async () => bob} />);
  };

  it("shows the stored mail on entering again, and lists a blob the relay returns again once", async () => {
    const first = await deliver(bob, alice, ALICE, "first", "1");
    await checkMailAsBob();
    expect(relay.mailboxes.get(mailboxTokenOf(toHex(bob.ratchet.publicKey)))).toEqual([]);
    enterInboxAgain();
    await vi.waitFor(() => expect(subjects()).toEqual(["first"]));
    expect(document.querySelector(".status-line")).toBeNull();
    // As after a check cut short between keeping the mail and the relay's deletion.
    relay.store(mailboxTokenOf(toHex(bob.ratchet.publicKey)), first);
    await deliver(bob, alice, ALICE, "second", "2");
    fireEvent.click(checkButton());
    await vi.waitFor(() => expect(checkButton().disabled).toBe(false), SLOW);
    expect(subjects()).toEqual(["second", "first"]);
    expect(directory.lookups).toEqual([ALICE, ALICE]);
    expect(relay.mailboxes.get(mailboxTokenOf(toHex(bob.ratchet.publicKey)))).toEqual([]);
  });

  it("deletes the opened message: the row goes, and does not come back on entering again", async () => {
    await deliver(bob, alice, ALICE, "keep", "1");
    await deliver(bob, alice, ALICE, "drop", "2");
    await checkMailAsBob();
    expect(screen.queryByRole("button", { name: "Delete message" })).toBeNull();
    fireEvent.click(rows()[1]!);
    // Asked once: keeping it changes nothing, deleting for good does.
    fireEvent.click(screen.getByRole("button", { name: "Delete message" }));
    expect(document.querySelector(".status-line.err")!.textContent).toBe(DELETE_QUESTION);
    fireEvent.click(screen.getByRole("button", { name: "Keep it" }));
    expect(screen.getByRole("heading").textContent).toBe("drop");
    fireEvent.click(screen.getByRole("button", { name: "Delete message" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete for good" }));
    await vi.waitFor(() => expect(subjects()).toEqual(["keep"]));
    expect(document.querySelector(".status-line.err")).toBeNull();
    enterInboxAgain();
    await vi.waitFor(() => expect(subjects()).toEqual(["keep"]));
  });
});
