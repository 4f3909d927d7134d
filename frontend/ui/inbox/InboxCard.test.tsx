import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { concatBytes, toHex, utf8Encode } from "../../core/bytes";
import { type Envelope, sealEnvelope, signEd25519, signingInput } from "../../core/envelope";
import { setupBaseSender } from "../../core/hpke";
import { generateKeyBundle, type KeyBundle } from "../../core/keys";
import { StandInLog } from "../../core/testing/directoryStandIn";
import { closedPortUrl, flipFirstDigit, mailboxTokenOf, type StandInEntry, useStandInServices } from "../testing/mailStandIns";
import { pointServicesAt } from "../testing/settingsMock";
import { trustSessionFor } from "../testing/trustSession";
import { InboxCard } from "./InboxCard";
import { SPOOFING_WARNING } from "./MessageDetail";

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
  directory.entries.set(ALICE, published(alice));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const published = (bundle: KeyBundle) => ({
  signingPublicKey: toHex(bundle.signing.publicKey),
  ratchetPublicKey: toHex(bundle.ratchet.publicKey),
});

async function deliver(to: KeyBundle, from: KeyBundle, address: string, subject: string, body: string) {
  const sealed = await sealEnvelope(from, address, toHex(to.ratchet.publicKey), subject, body);
  relay.store(mailboxTokenOf(toHex(bob.ratchet.publicKey)), sealed);
}

// Sealed by hand, so that the signature can be wrong.
function deliverWithForeignSignature(address: string) {
  const envelope: Envelope = {
    senderAddress: address,
    senderSigningPublicKey: toHex(alice.signing.publicKey),
    signature: toHex(signEd25519(carol.signing.secretKey, signingInput("forged", "text"))),
    subject: "forged",
    body: "text",
    sentAt: Date.now(),
  };
  const { enc, context } = setupBaseSender(bob.ratchet.publicKey, new Uint8Array(0));
  const sealed = concatBytes(enc, context.seal(new Uint8Array(0), utf8Encode(JSON.stringify(envelope))));
  relay.store(mailboxTokenOf(toHex(bob.ratchet.publicKey)), sealed);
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

async function checkMailAsBob() {
  render(<InboxCard address={BOB} bundle={bob} trust={trustSessionFor(BOB)} />);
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
  });

  it.each<[string, () => void, string]>([
    ["the directory holds another key", () => directory.entries.set(ALICE, { ...published(carol) }), "key mismatch — possible spoofing"],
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
    ["the impostor's key under the sender's honest proof", (entry) => ({ ...entry, ...published(carol) })],
    [
      "the impostor's key behind a head whose signature does not verify",
      (entry) => {
        const log = new StandInLog().append({ ...entry, ...published(carol) });
        const forged = log.entry(ALICE);
        return { ...forged, proof: { ...forged.proof, signedTreeHead: { ...forged.proof.signedTreeHead, signature: flipFirstDigit(forged.proof.signedTreeHead.signature) } } };
      },
    ],
    ["the impostor's own entry in place of the sender's", () => directory.log().entry("carol@hushbox.test")],
  ])("never calls a message verified when the directory answers with %s", async (_case, rewrite) => {
    directory.entries.set("carol@hushbox.test", published(carol));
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

  it("leaves out a blob sealed to another key and labels a bad signature without a lookup", async () => {
    await deliver(bob, alice, ALICE, "first", "1");
    await deliver(carol, alice, ALICE, "for carol", "x");
    deliverWithForeignSignature("mallory@hushbox.test");
    await checkMailAsBob();
    expect(rows().map((row) => [rowText(row).subject, rowText(row).badge])).toEqual([
      ["first", "badge badge-good: verified"],
      ["forged", "badge badge-bad: signature invalid"],
    ]);
    expect(directory.lookups).toEqual([ALICE]);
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
    render(<InboxCard address={BOB} bundle={bob} trust={trustSessionFor(BOB)} />);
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
    await vi.waitFor(() => expect(directory.lookups).toHaveLength(3), SLOW);
    await new Promise((done) => setTimeout(done, 50));
    expect(screen.getByRole("heading").textContent).toBe("older");
    fireEvent.click(screen.getByRole("button", { name: "← back" }));
    expect(rows().map((row) => rowText(row).subject)).toEqual(["newer", "older"]);
  });

  it("moves the times on only when the view is drawn again", async () => {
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

describe("inbox kept on the device", () => {
  const subjects = () => rows().map((row) => rowText(row).subject);
  const enterInboxAgain = () => {
    cleanup();
    render(<InboxCard address={BOB} bundle={bob} trust={trustSessionFor(BOB)} />);
  };

  it("shows the stored mail on entering again, and lists a blob the relay returns again once", async () => {
    await deliver(bob, alice, ALICE, "first", "1");
    await checkMailAsBob();
    enterInboxAgain();
    await vi.waitFor(() => expect(subjects()).toEqual(["first"]));
    expect(document.querySelector(".status-line")).toBeNull();
    await deliver(bob, alice, ALICE, "second", "2");
    fireEvent.click(checkButton());
    await vi.waitFor(() => expect(checkButton().disabled).toBe(false), SLOW);
    expect(subjects()).toEqual(["second", "first"]);
    expect(directory.lookups).toEqual([ALICE, ALICE, ALICE]);
  });

  it("deletes the opened message: the row goes, and does not come back on entering again", async () => {
    await deliver(bob, alice, ALICE, "keep", "1");
    await deliver(bob, alice, ALICE, "drop", "2");
    await checkMailAsBob();
    expect(screen.queryByRole("button", { name: "Delete message" })).toBeNull();
    fireEvent.click(rows()[1]!);
    fireEvent.click(screen.getByRole("button", { name: "Delete message" }));
    await vi.waitFor(() => expect(subjects()).toEqual(["keep"]));
    expect(document.querySelector(".status-line.err")).toBeNull();
    enterInboxAgain();
    await vi.waitFor(() => expect(subjects()).toEqual(["keep"]));
  });
});
