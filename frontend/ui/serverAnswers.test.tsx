// Every screen that reads an answer of the directory or the relay, fed
// answers of the wrong shape by the loopback stand-ins: each one is drawn by
// the screen's failure rules, none of them breaks the drawing.
import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { toHex } from "../core/bytes";
import { sealEnvelope } from "../core/envelope";
import { generateKeyBundle, type KeyBundle } from "../core/keys";
import { FakePowWorker } from "../core/testing/fakePowWorker";
import { ComposeHarness } from "./testing/composeHarness";
import { InboxHarness } from "./testing/inboxHarness";
import { MailboxView } from "./mailbox/MailboxView";
import { ClaimAddressCard } from "./onboarding/ClaimAddressCard";
import { PublishCard } from "./onboarding/PublishCard";
import { mailboxTokenOf, useStandInServices } from "./testing/mailStandIns";
import { trustSessionFor } from "./testing/trustSession";
import { localTreeHeadPins } from "../core/directory/pins";

vi.mock("../core/settings", () => import("./testing/settingsMock"));
vi.mock("./flow/pageReload", () => ({ reloadPage: vi.fn() }));

// Ringless identities never seal their vault again, and no backup is saved here.
const sealer = { reseal: vi.fn(async () => undefined), backupKey: {} as CryptoKey };
const { directory, relay } = useStandInServices();
let alice: KeyBundle;
let bob: KeyBundle;
const ALICE = "alice@hushbox.test";
const BOB = "bob@hushbox.test";
const SLOW = { timeout: 10000 };

beforeAll(async () => {
  [alice, bob] = await Promise.all([generateKeyBundle(), generateKeyBundle()]);
});
afterEach(cleanup);

const KEYS = '"signingPublicKey":"' + "ab".repeat(32) + '","ratchetPublicKey":"' + "cd".repeat(32) + '"';

// Lookup answers (status 200) that hold no readable entry.
const UNREADABLE_ENTRIES = [
  "null",
  "true",
  "42",
  '"entry"',
  "[]",
  "{}",
  `[{${KEYS},"proof":{"leafIndex":1,"treeSize":2}}]`,
  '{"proof":{"leafIndex":1,"treeSize":2}}',
  `{${KEYS}}`,
  `{${KEYS},"proof":null}`,
  `{${KEYS},"proof":"proof"}`,
  `{${KEYS},"proof":[1,2]}`,
  `{${KEYS},"proof":{}}`,
  `{${KEYS},"proof":{"leafIndex":{"toString":1},"treeSize":2}}`,
  `{${KEYS},"proof":{"leafIndex":1,"treeSize":[2]}}`,
  `{"signingPublicKey":{"toString":1},"ratchetPublicKey":"cd","proof":{"leafIndex":1,"treeSize":2}}`,
  "not json",
  "",
];

const directoryRow = () => {
  const row = [...document.querySelectorAll(".key-row")].find((r) => r.querySelector(".label")!.firstChild!.textContent === "Key directory")!;
  return { type: row.querySelector(".type")!.textContent, value: row.querySelector(".fp")!.textContent };
};

describe("status tab", () => {
  it.each(UNREADABLE_ENTRIES)("shows the directory as unreachable, with a blank type line, for the lookup answer %j", async (body) => {
    directory.fixedAnswer = { status: 200, body };
    render(<MailboxView address={ALICE} bundle={alice} pins={localTreeHeadPins(ALICE)} sealer={sealer} onLock={() => undefined} onStartOver={() => undefined} />);
    fireEvent.click(screen.getByRole("tab", { name: "status" }));
    await vi.waitFor(() => expect(directoryRow()).toEqual({ type: " ", value: "directory-service unreachable" }));
  });

  it("keeps the leaf line of an entry that was read when its proof cannot be", async () => {
    directory.fixedAnswer = { status: 200, body: `{${KEYS},"proof":{"leafIndex":"4","treeSize":9,"hashes":{}}}` };
    render(<MailboxView address={ALICE} bundle={alice} pins={localTreeHeadPins(ALICE)} sealer={sealer} onLock={() => undefined} onStartOver={() => undefined} />);
    fireEvent.click(screen.getByRole("tab", { name: "status" }));
    await vi.waitFor(() => expect(directoryRow()).toEqual({ type: "leaf 4 of 9", value: "directory-service unreachable" }));
  });
});

describe("inbox", () => {
  const checkButton = () => screen.getByRole("button", { name: /Check for new mail|checking…/ }) as HTMLButtonElement;

  it.each(UNREADABLE_ENTRIES)("lists a signed message as 'sender not in directory' for the lookup answer %j", SLOW, async (body) => {
    relay.store(mailboxTokenOf(toHex(bob.ratchet.publicKey)), await sealEnvelope(alice, ALICE, BOB, toHex(bob.ratchet.publicKey), "hi", "text"));
    directory.fixedAnswer = { status: 200, body };
    render(<InboxHarness address={BOB} bundle={bob} trust={trustSessionFor(BOB)} keysForCheck={async () => bob} />);
    fireEvent.click(checkButton());
    await vi.waitFor(() => expect(document.querySelector(".msg-row .badge")?.textContent).toBe("sender not in directory"), SLOW);
    expect(document.querySelector(".status-line.err")).toBeNull();
  });

  const NOT_THE_MAILBOXES = "relay poll failed: the answer does not name the mailboxes asked for";
  it.each([
    ["null", NOT_THE_MAILBOXES],
    ["[]", NOT_THE_MAILBOXES],
    ['{"blobs":[],"next":null}', NOT_THE_MAILBOXES],
    ['{"mailboxes":[null]}', NOT_THE_MAILBOXES],
  ])("ends the check with an error line for the poll answer %j", (body, text) => expectCheckError(body, text));

  // Pages of bob's one mailbox, within an answer that names it.
  it.each([
    ["{}", "relay poll answer has no blobs array"],
    ['{"blobs":"AAAA"}', "relay poll answer has no blobs array"],
    ['{"blobs":{"0":"AAAA"}}', "relay poll answer has no blobs array"],
    ['{"blobs":[null]}', "relay poll answer holds a blob that is not text"],
    ['{"blobs":[{"toString":1}]}', "relay poll answer holds a blob that is not text"],
    ['{"blobs":[""]}', "relay frame shorter than 4 bytes"],
  ])("ends the check with an error line for the mailbox page %j", (page, text) => {
    const token = mailboxTokenOf(toHex(bob.ratchet.publicKey));
    return expectCheckError(JSON.stringify({ mailboxes: [{ token, ...(JSON.parse(page) as object) }] }), text);
  });

  async function expectCheckError(body: string, text: string) {
    relay.fixedAnswer = { status: 200, body };
    render(<InboxHarness address={BOB} bundle={bob} trust={trustSessionFor(BOB)} keysForCheck={async () => bob} />);
    fireEvent.click(checkButton());
    await vi.waitFor(() => expect(checkButton().disabled).toBe(false));
    expect(document.querySelector(".status-line.err")!.textContent).toBe(text);
    expect(document.querySelector(".empty-state")!.textContent).toBe("Nothing here yet.");
  }

  it("ends the check with the platform's error line for a poll answer that is not JSON", async () => {
    relay.fixedAnswer = { status: 200, body: "<html>" };
    render(<InboxHarness address={BOB} bundle={bob} trust={trustSessionFor(BOB)} keysForCheck={async () => bob} />);
    fireEvent.click(checkButton());
    await vi.waitFor(() => expect(checkButton().disabled).toBe(false));
    expect(document.querySelector(".status-line.err")!.textContent).not.toBe("");
  });
});

describe("compose", () => {
  it.each(UNREADABLE_ENTRIES)("ends the send with an error line and sends nothing for the lookup answer %j", async (body) => {
    directory.fixedAnswer = { status: 200, body };
    render(<ComposeHarness address={ALICE} bundle={alice} trust={trustSessionFor(ALICE)} />);
    fireEvent.input(screen.getByRole("textbox", { name: "Recipient" }), { target: { value: BOB } });
    fireEvent.input(screen.getByRole("textbox", { name: "Message" }), { target: { value: "hello" } });
    fireEvent.click(screen.getByRole("button", { name: "Seal and send" }));
    const line = await screen.findByRole("alert");
    expect(line.className).toBe("status-line err");
    expect(line.textContent).not.toBe("");
    expect([...document.querySelectorAll(".status-line")]).toEqual([line]);
    expect(relay.deliveries).toEqual([]);
  });
});

describe("claim screen", () => {
  it.each([
    ["null", "available · not yet written to the key log"],
    ["[]", "available · not yet written to the key log"],
    ['"yes"', "available · not yet written to the key log"],
    ['{"exists":null}', "available · not yet written to the key log"],
    ['{"exists":"no"}', "already claimed — pick another"],
    ['{"exists":{"toString":1}}', "already claimed — pick another"],
    ["not json", "couldn't reach the key directory — is directory-service running?"],
    ["", "couldn't reach the key directory — is directory-service running?"],
  ])("draws the availability answer %j as %j", async (body, text) => {
    directory.fixedAnswer = { status: 200, body };
    render(<ClaimAddressCard onClaim={() => undefined} onRestore={() => undefined} />);
    fireEvent.input(screen.getByRole("textbox", { name: "Address" }), { target: { value: "alice" } });
    await vi.waitFor(() => expect(document.querySelector(".status-line")!.textContent).toBe(text));
  });
});

describe("publishing screen", () => {
  // The registration's proof of work runs on the stand-in worker.
  beforeAll(() => vi.stubGlobal("Worker", FakePowWorker));
  afterAll(() => vi.unstubAllGlobals());

  it.each([
    [201, "null"],
    [200, "[]"],
    [200, '"done"'],
  ])("refuses a %i registration answered with %j, which is no entry", async (status, body) => {
    directory.fixedAnswer = { status, body };
    const onDone = vi.fn();
    render(<PublishCard address={ALICE} bundle={alice} pins={localTreeHeadPins(ALICE)} onDone={onDone} />);
    expect((await screen.findByRole("alert", {}, SLOW)).textContent).toBe("directory entry is malformed: not an object");
    expect(onDone).not.toHaveBeenCalled();
  });

  it.each([
    [409, "null", "registration failed: 409 null"],
    [409, '"taken"', 'registration failed: 409 "taken"'],
    [500, '[1, {"a": {"toString": 1}}]', 'registration failed: 500 [1,{"a":{"toString":1}}]'],
    [400, "oops", "registration failed: 400 {}"],
  ])("shows a %i registration answered with %j as its failure text", async (status, body, text) => {
    directory.fixedAnswer = { status, body };
    render(<PublishCard address={ALICE} bundle={alice} pins={localTreeHeadPins(ALICE)} onDone={() => undefined} />);
    expect((await screen.findByRole("alert", {}, SLOW)).textContent).toBe(text);
  });

  it("shows the platform's failure text for a success answer that is not JSON", async () => {
    directory.fixedAnswer = { status: 200, body: "<html>" };
    render(<PublishCard address={ALICE} bundle={alice} pins={localTreeHeadPins(ALICE)} onDone={() => undefined} />);
    expect((await screen.findByRole("alert", {}, SLOW)).textContent).not.toBe("");
  });
});
