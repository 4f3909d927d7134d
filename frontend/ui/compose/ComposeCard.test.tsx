import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { fingerprint, fromBase64, toHex } from "../../core/bytes";
import { openEnvelope } from "../../core/envelope";
import { generateKeyBundle, type KeyBundle } from "../../core/keys";
import { unframeBlob } from "../../core/relay";
import { FakePowWorker } from "../../core/testing/fakePowWorker";
import { closedPortUrl, mailboxTokenOf, useStandInServices } from "../testing/mailStandIns";
import { pointServicesAt } from "../testing/settingsMock";
import { ComposeCard } from "./ComposeCard";

vi.mock("../../core/settings", () => import("../testing/settingsMock"));

const { directory, relay } = useStandInServices();
let alice: KeyBundle;
let bob: KeyBundle;
const ALICE = "alice@hushbox.test";
const BOB = "bob@hushbox.test";
const SLOW = { timeout: 15000 };

beforeAll(async () => {
  [alice, bob] = await Promise.all([generateKeyBundle(), generateKeyBundle()]);
});

beforeEach(() => {
  // The test environment has no workers; this one runs the worker's search.
  vi.stubGlobal("Worker", FakePowWorker);
  directory.entries.set(BOB, { signingPublicKey: toHex(bob.signing.publicKey), ratchetPublicKey: toHex(bob.ratchet.publicKey) });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  FakePowWorker.reset();
});

const field = (placeholder: string) => screen.getByPlaceholderText(placeholder) as HTMLInputElement;
const type = (placeholder: string, text: string) => fireEvent.input(field(placeholder), { target: { value: text } });
const sendButton = () => screen.getByRole("button", { name: "Seal and send" }) as HTMLButtonElement;
const statusLines = () => [...document.querySelectorAll(".status-line")].map((line) => line.className + ": " + line.textContent);
const badge = () => document.querySelector(".badge")?.textContent ?? null;
const fingerprintLine = () => `status-line: recipient key ${fingerprint(bob.ratchet.publicKey)} · proof verified`;

// Every distinct set of status lines the card shows, in order.
function watchStatusLines(): string[][] {
  const seen: string[][] = [];
  const note = () => {
    const now = statusLines();
    if (JSON.stringify(seen.at(-1)) !== JSON.stringify(now)) seen.push(now);
  };
  new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  return seen;
}

function compose(recipient: string, subject: string, body: string) {
  render(<ComposeCard address={ALICE} bundle={alice} />);
  type("recipient@hushbox.test", recipient);
  type("Subject", subject);
  type("Write something...", body);
}

async function receivedByBob() {
  const blobs = relay.mailboxes.get(mailboxTokenOf(toHex(bob.ratchet.publicKey))) ?? [];
  return Promise.all(blobs.map(async (blob) => (await openEnvelope(bob, unframeBlob(fromBase64(blob))))!.envelope));
}

describe("compose against the directory and relay", () => {
  it("shows each phase in order, delivers to the recipient's mailbox and empties subject and message", async () => {
    compose(`  ${BOB} `, "", "see you\nat noon");
    const seen = watchStatusLines();
    fireEvent.click(sendButton());
    await vi.waitFor(() => expect(badge()).toBe("sealed and delivered to " + BOB), SLOW);
    expect(seen).toEqual([
      ["status-line: fetching recipient's key from the directory…"],
      [fingerprintLine(), "status-line: sealing with HPKE…"],
      [fingerprintLine(), "status-line: solving the relay's proof-of-work…"],
      [fingerprintLine()],
    ]);
    expect(directory.lookups).toEqual([BOB]);
    expect(await receivedByBob()).toMatchObject([{ senderAddress: ALICE, subject: "", body: "see you\nat noon" }]);
    expect([field("recipient@hushbox.test").value, field("Subject").value, field("Write something...").value]).toEqual([
      `  ${BOB} `,
      "",
      "",
    ]);
    expect(document.querySelector(".badge")!.className).toBe("badge badge-good");
    expect(sendButton().disabled).toBe(true);

    type("Subject", "again");
    type("Write something...", "more");
    expect(badge()).toBe("sealed and delivered to " + BOB);
    expect(sendButton().disabled).toBe(false);
    type("recipient@hushbox.test", BOB);
    expect(badge()).toBeNull();
    expect(statusLines()).toEqual([]);
  });

  it.each<[string, () => void | Promise<void>, string, boolean]>([
    ["a recipient typed with capitals is looked up as typed", () => undefined, "fetch failed: 404", false],
    ["a proof that does not verify", () => void (directory.breakProofs = true), "recipient's key directory proof failed verification -- refusing to send", false],
  ])("ends in an error for %s, without the fingerprint and without delivering", async (_case, arrange, text) => {
    await arrange();
    compose(_case.includes("capitals") ? "Bob@hushbox.test" : BOB, "s", "b");
    fireEvent.click(sendButton());
    await vi.waitFor(() => expect(document.querySelector(".status-line.err")).not.toBeNull(), SLOW);
    expect(statusLines()).toEqual(["status-line err: " + text]);
    expect(relay.deliveries).toEqual([]);
    expect([field("Subject").value, field("Write something...").value]).toEqual(["s", "b"]);
    expect(sendButton().disabled).toBe(false);
    if (_case.includes("capitals")) expect(directory.lookups).toEqual(["Bob@hushbox.test"]);
  });

  it("keeps the fingerprint line when the relay cannot be reached after the proof verified", async () => {
    pointServicesAt(directory.baseUrl, await closedPortUrl());
    compose(BOB, "s", "b");
    fireEvent.click(sendButton());
    await vi.waitFor(() => expect(document.querySelector(".status-line.err")).not.toBeNull(), SLOW);
    expect(statusLines()[0]).toBe(fingerprintLine());
    expect(badge()).toBeNull();
  });

  it("carries on to the first recipient when the recipient is edited during the send", async () => {
    compose(BOB, "s", "b");
    fireEvent.click(sendButton());
    await vi.waitFor(() => expect(statusLines()).toContain("status-line: fetching recipient's key from the directory…"));
    type("recipient@hushbox.test", "carol@hushbox.test");
    expect(statusLines().some((line) => line.includes("fetching") || line.includes("sealing") || line.includes("proof-of-work"))).toBe(true);
    expect(sendButton().disabled).toBe(true);
    await vi.waitFor(() => expect(badge()).toBe("sealed and delivered to " + BOB), SLOW);
    expect(directory.lookups).toEqual([BOB]);
    expect(relay.deliveries).toEqual([mailboxTokenOf(toHex(bob.ratchet.publicKey))]);
    expect(field("recipient@hushbox.test").value).toBe("carol@hushbox.test");
  });

  it("sends once for two quick presses", async () => {
    compose(BOB, "s", "b");
    fireEvent.click(sendButton());
    fireEvent.click(sendButton());
    await vi.waitFor(() => expect(badge()).not.toBeNull(), SLOW);
    expect(relay.deliveries).toHaveLength(1);
  });
});

describe("compose card", () => {
  it("draws the fields and disables the button until recipient and message are typed", () => {
    render(<ComposeCard address={ALICE} bundle={alice} />);
    expect(screen.getByRole("heading").textContent).toBe("Compose");
    expect(document.querySelector(".lead")!.textContent).toBe(
      "Sealed with HPKE to the recipient's current directory key, verified against a real inclusion proof before anything is encrypted. The relay only ever sees a padded blob and a token.",
    );
    expect(field("Write something...").getAttribute("rows")).toBe("4");
    expect(sendButton().disabled).toBe(true);
    type("recipient@hushbox.test", " ");
    expect(sendButton().disabled).toBe(true);
    type("Write something...", "x");
    expect(sendButton().disabled).toBe(false);
  });
});
