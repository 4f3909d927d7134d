import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { fingerprint, fromBase64, toHex } from "../../core/bytes";
import { utcDay } from "../../core/dayKeys/dayKey";
import { openEnvelope } from "../../core/envelope";
import { generateKeyBundle, type KeyBundle } from "../../core/keys";
import { unframeBlob } from "../../core/relay";
import { FakePowWorker } from "../../core/testing/fakePowWorker";
import { testDirectoryPublicKey } from "../../core/testing/directoryKey";
import { leafHashOf, StandInLog } from "../../core/testing/directoryStandIn";
import { localTreeHeadPins } from "../../core/directory/pins";
import {
  closedPortUrl,
  flipFirstDigit,
  mailboxTokenOf,
  publishedKeys,
  publishedLeaf,
  type StandInEntry,
  useStandInServices,
} from "../testing/mailStandIns";
import { pointServicesAt } from "../testing/settingsMock";
import { trustSessionFor } from "../testing/trustSession";
import { ComposeHarness } from "../testing/composeHarness";
import { PROOF_REFUSAL } from "./sendMessage";

vi.mock("../../core/settings", () => import("../testing/settingsMock"));

const { directory, relay } = useStandInServices();
let alice: KeyBundle;
let bob: KeyBundle;
let mallory: KeyBundle;
const ALICE = "alice@hushbox.test";
const BOB = "bob@hushbox.test";
const MALLORY = "mallory@hushbox.test";
const SLOW = { timeout: 15000 };

beforeAll(async () => {
  [alice, bob, mallory] = await Promise.all([generateKeyBundle(), generateKeyBundle(), generateKeyBundle()]);
});

beforeEach(() => {
  // The test environment has no workers; this one runs the worker's search.
  vi.stubGlobal("Worker", FakePowWorker);
  directory.entries.set(BOB, publishedKeys(bob));
});

// Two signed heads of the same size over different logs: the directory showed two histories.
function forkedHeads() {
  const honest = directory.log();
  const other = new StandInLog().append(...honest.leaves.slice(0, -1), publishedLeaf(MALLORY, publishedKeys(mallory)));
  return { pinned: honest.head(), forked: other.head() };
}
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
  render(<ComposeHarness address={ALICE} bundle={alice} trust={trustSessionFor(ALICE)} />);
  type("recipient@hushbox.test", recipient);
  type("Subject", subject);
  type("Write something...", body);
}

async function receivedByBob() {
  const blobs = relay.mailboxes.get(mailboxTokenOf(toHex(bob.ratchet.publicKey))) ?? [];
  const opened = await Promise.all(blobs.map(async (blob) => (await openEnvelope(bob, unframeBlob(fromBase64(blob))))!));
  expect(opened.every((message) => message.signatureValid)).toBe(true);
  return opened.map((message) => message.envelope);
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
    // Today's day key was asked for beside the lookup; an identity without day keys never needs the answer.
    expect(directory.dayKeyFetches).toEqual([BOB + "/" + utcDay(Date.now())]);
    // Bound to the checked entry's address, not to the text as typed.
    expect(await receivedByBob()).toMatchObject([
      { version: 3, senderAddress: ALICE, recipientAddress: BOB, subject: "", body: "see you\nat noon", treeHead: directory.log().head() },
    ]);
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

  // Addresses are claimed in lower case, so that is how a typed one is looked up.
  it("looks a recipient typed with capitals and spaces up in lower case, and delivers", async () => {
    compose(" Bob@HushBox.TEST ", "s", "b");
    fireEvent.click(sendButton());
    await vi.waitFor(() => expect(badge()).toBe("sealed and delivered to " + BOB), SLOW);
    expect(directory.lookups).toEqual([BOB]);
    expect(await receivedByBob()).toMatchObject([{ recipientAddress: BOB, subject: "s", body: "b" }]);
  });

  it.each<[string, (entry: StandInEntry) => unknown, string]>([
    ["a proof that does not verify", (entry) => ({ ...entry, proof: { ...entry.proof, rootHash: flipFirstDigit(entry.proof.rootHash) } }), "inclusion proof is not for the signed tree head"],
    ["a substituted key under the honest proof", (entry) => ({ ...entry, ...publishedKeys(mallory) }), "leaf hash does not match the entry"],
    [
      "a substituted key proven by an empty path against its own leaf hash",
      (entry) => {
        const forged = { ...entry, ...publishedKeys(mallory) };
        const leafHash = leafHashOf(forged).toString("hex");
        return { ...forged, proof: { ...entry.proof, leafIndex: 0, treeSize: 1, hashes: [], merkleLeafHash: leafHash, rootHash: leafHash } };
      },
      "inclusion proof is not for the signed tree head",
    ],
    ["another address's entry", () => directory.log().entry(MALLORY), "directory entry is for another address"],
    ["an entry without its owner's signature", ({ signature, ...entry }) => entry, "directory entry is malformed: signature"],
    [
      "a logged leaf that another key signed",
      () => {
        const signedByMallory = publishedLeaf(BOB, { ...publishedKeys(bob), signingSecretKey: mallory.signing.secretKey });
        const leaves = directory.log().leaves.map((leaf) => (leaf.address === BOB ? signedByMallory : leaf));
        return new StandInLog().append(...leaves).entry(BOB);
      },
      "directory entry is not signed by its owner",
    ],
    [
      "a head whose signature does not verify",
      (entry) => ({ ...entry, proof: { ...entry.proof, signedTreeHead: { ...entry.proof.signedTreeHead, signature: flipFirstDigit(entry.proof.signedTreeHead.signature) } } }),
      "tree head signature does not verify",
    ],
    [
      // The directory logs a second entry for bob with its own keys, which no auditing witness cosigns.
      "a second registration of the address, under a head the directory alone signed",
      () => {
        const duplicated = new StandInLog().append(...directory.log().leaves, publishedLeaf(BOB, publishedKeys(mallory)));
        const entry = duplicated.entryAt(duplicated.leaves.length - 1);
        const { checkpoint } = entry.proof.signedTreeHead;
        const signedByTheDirectoryAlone = checkpoint.slice(0, checkpoint.indexOf("\u2014 witness."));
        return { ...entry, proof: { ...entry.proof, signedTreeHead: { ...entry.proof.signedTreeHead, checkpoint: signedByTheDirectoryAlone } } };
      },
      "tree head is not witnessed",
    ],
  ])("refuses %s with the check's reason, sealing and sending nothing", async (_case, rewrite, reason) => {
    directory.entries.set(MALLORY, publishedKeys(mallory));
    directory.rewriteEntry = rewrite;
    compose(BOB, "s", "b");
    const seen = watchStatusLines();
    fireEvent.click(sendButton());
    await vi.waitFor(() => expect(document.querySelector(".status-line.err")).not.toBeNull(), SLOW);
    expect(seen.flat().some((line) => line.includes("sealing") || line.includes("recipient key"))).toBe(false);
    expect(statusLines()).toEqual(["status-line err: " + PROOF_REFUSAL + ": " + reason]);
    expect(relay.deliveries).toEqual([]);
    expect([field("Subject").value, field("Write something...").value]).toEqual(["s", "b"]);
    expect(sendButton().disabled).toBe(false);
  });

  it("refuses to send without asking the directory once it has shown two histories", async () => {
    const pins = localTreeHeadPins(ALICE);
    const { pinned, forked } = forkedHeads();
    pins.keepForkEvidence({ pinned, conflicting: forked });
    compose(BOB, "s", "b");
    fireEvent.click(sendButton());
    await vi.waitFor(() => expect(document.querySelector(".status-line.err")).not.toBeNull(), SLOW);
    expect(statusLines()).toEqual(["status-line err: " + PROOF_REFUSAL + ": directory showed two histories"]);
    expect(directory.lookups).toEqual([]);
    expect(relay.deliveries).toEqual([]);
  });

  it("keeps the fingerprint line when the relay cannot be reached after the proof verified", async () => {
    pointServicesAt(directory.baseUrl, await closedPortUrl(), toHex(testDirectoryPublicKey));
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
    render(<ComposeHarness address={ALICE} bundle={alice} trust={trustSessionFor(ALICE)} />);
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
