import { createHash, randomBytes as nodeRandomBytes } from "node:crypto";
import { x25519 } from "@noble/curves/ed25519.js";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { toBase64, toHex } from "./bytes";
import { generateRatchetKeyPair, type KeyPair } from "./keys";
import { deleteFromMailboxes, deliverToRelay, fetchRelayKey, MAX_BATCH_MAILBOXES, type MailboxOutcome, mailboxToken, type PolledBlob, pollMailboxBatch } from "./relay";
import { FakePowWorker } from "./testing/fakePowWorker";
import { type ReferenceRelay, referenceRelayBuilt, startReferenceRelay } from "./testing/referenceRelay";
import { enterShell, leaveShell } from "./testing/shellBridge";

const nodeDigest = (bytes: Uint8Array) => createHash("sha256").update(bytes).digest("hex");

async function tokenOf(owner: KeyPair): Promise<string> {
  return mailboxToken(toHex(owner.publicKey));
}

async function pollAllBatches(owners: KeyPair[], baseUrl: string): Promise<Array<Array<MailboxOutcome<PolledBlob[]>>>> {
  const pages = [];
  for await (const page of pollMailboxBatch(owners, baseUrl)) pages.push(page);
  return pages;
}

// Per page, each mailbox asked for: its token and how many blobs it got, or its refusal.
function shapeOf(pages: Array<Array<MailboxOutcome<PolledBlob[]>>>) {
  return pages.map((page) => page.map((entry) => (entry.refused ? [entry.token, entry.error] : [entry.token, entry.value.length])));
}

function blobsOf(pages: Array<Array<MailboxOutcome<PolledBlob[]>>>, token: string): PolledBlob[] {
  return pages.flatMap((page) => page.flatMap((entry) => (entry.token === token && !entry.refused ? entry.value : [])));
}

let relaysMade = 0;
const freshOnionBase = () => `http://batchrelay${++relaysMade}.onion`;

beforeEach(() => {
  // The test environment has no workers; this one runs the worker's search.
  vi.stubGlobal("Worker", FakePowWorker);
});

afterEach(() => {
  vi.unstubAllGlobals();
  FakePowWorker.reset();
  leaveShell();
});

describe.skipIf(!referenceRelayBuilt)("several mailboxes at the reference relay", () => {
  let reference: ReferenceRelay;
  // A 1.5 MB payload's frame is the largest, 4 + the blob limit: two of them leave
  // less of the 4 MiB page a batch shares than a 200 kB payload's 256 KiB frame.
  beforeAll(async () => {
    // Priced from no base bits: megabytes at the default price would take minutes to solve here.
    reference = await startReferenceRelay(["--max-blob-bytes", "2000000", "--pow-base-bits", "0"]);
  });
  afterAll(() => reference.stop());
  beforeEach(() => reference.enterShell());

  it("pages every mailbox to its end through one shared page budget, then empties them in one deletion", async () => {
    const owners = [generateRatchetKeyPair(), generateRatchetKeyPair(), generateRatchetKeyPair()];
    const [large, empty, small] = await Promise.all(owners.map(tokenOf));
    const largeMessages = Array.from({ length: 3 }, () => new Uint8Array(nodeRandomBytes(1_500_000)));
    const smallMessages = Array.from({ length: 2 }, () => new Uint8Array(nodeRandomBytes(200_000)));
    for (const message of largeMessages) await deliverToRelay(large, message, reference.baseUrl);
    for (const message of smallMessages) await deliverToRelay(small, message, reference.baseUrl);

    const pages = await pollAllBatches(owners, reference.baseUrl);
    expect(shapeOf(pages)).toEqual([
      [
        [large, 2],
        [empty, 0],
        [small, 0],
      ],
      [
        [large, 1],
        [small, 2],
      ],
    ]);
    // Compared by Node's digests: a deep comparison of megabytes takes the test's whole time.
    expect(blobsOf(pages, large).map((blob) => nodeDigest(blob.payload))).toEqual(largeMessages.map(nodeDigest));
    expect(blobsOf(pages, large).map((blob) => blob.digest)).toEqual(largeMessages.map(nodeDigest));
    expect(blobsOf(pages, small).map((blob) => nodeDigest(blob.payload))).toEqual(smallMessages.map(nodeDigest));

    const deletions = owners.map((owner, i) => ({ owner, digests: blobsOf(pages, [large, empty, small][i]).map((blob) => blob.digest) }));
    expect(await deleteFromMailboxes(deletions, reference.baseUrl)).toEqual([
      { token: large, refused: false, value: 3 },
      { token: empty, refused: false, value: 0 },
      { token: small, refused: false, value: 2 },
    ]);
    expect(shapeOf(await pollAllBatches(owners, reference.baseUrl))).toEqual([
      [
        [large, 0],
        [empty, 0],
        [small, 0],
      ],
    ]);
  }, 60_000); // five proofs of work in the test's own worker stand-in

  // A key pair whose secret is not its public key's proves nothing: the relay
  // refuses that mailbox and answers the others.
  it("reads and deletes the others when one mailbox's proof fails", async () => {
    const [alice, bob, carol, mallory] = [0, 1, 2, 3].map(() => generateRatchetKeyPair());
    const posing: KeyPair = { secretKey: mallory.secretKey, publicKey: bob.publicKey };
    const tokens = await Promise.all([alice, bob, carol].map(tokenOf));
    const messages = tokens.map((_, i) => Uint8Array.of(10 + i));
    for (const [i, token] of tokens.entries()) await deliverToRelay(token, messages[i], reference.baseUrl);
    const refusal = { refused: true, error: "owner proof does not verify" };

    const pages = await pollAllBatches([alice, posing, carol], reference.baseUrl);
    expect(shapeOf(pages)).toEqual([
      [
        [tokens[0], 1],
        [tokens[1], refusal.error],
        [tokens[2], 1],
      ],
    ]);
    expect(blobsOf(pages, tokens[2]).map((blob) => blob.payload)).toEqual([messages[2]]);

    const digests = messages.map((message) => [nodeDigest(message)]);
    const deleted = await deleteFromMailboxes(
      [alice, posing, carol].map((owner, i) => ({ owner, digests: digests[i] })),
      reference.baseUrl,
    );
    expect(deleted).toEqual([
      { token: tokens[0], refused: false, value: 1 },
      { token: tokens[1], ...refusal },
      { token: tokens[2], refused: false, value: 1 },
    ]);
    expect(blobsOf(await pollAllBatches([alice, bob, carol], reference.baseUrl), tokens[1]).map((blob) => blob.payload)).toEqual([messages[1]]);
  });
});

describe.skipIf(!referenceRelayBuilt)("a batch at a reference relay whose challenge key moves on", () => {
  let reference: ReferenceRelay;
  beforeAll(async () => {
    reference = await startReferenceRelay(["--relay-key-seconds", "1"]);
  });
  afterAll(() => reference.stop());
  beforeEach(() => reference.enterShell());

  // The relay keeps a key for two periods; the client's key is then refused
  // as expired, and the batch is sent once more under a new challenge.
  it("takes a new challenge once its key has expired and sends the batch again", async () => {
    const owners = [generateRatchetKeyPair(), generateRatchetKeyPair()];
    const tokens = await Promise.all(owners.map(tokenOf));
    await deliverToRelay(tokens[1], Uint8Array.of(5), reference.baseUrl);
    expect(shapeOf(await pollAllBatches(owners, reference.baseUrl))).toEqual([
      [
        [tokens[0], 0],
        [tokens[1], 1],
      ],
    ]);
    const taken = await fetchRelayKey(reference.baseUrl);
    let changes = 0;
    for (let last = taken; changes < 2; ) {
      const now = await fetchRelayKey(reference.baseUrl);
      if (now !== last) [last, changes] = [now, changes + 1];
      else await new Promise((done) => setTimeout(done, 20));
    }
    const deleted = await deleteFromMailboxes(
      owners.map((owner) => ({ owner, digests: [nodeDigest(Uint8Array.of(5))] })),
      reference.baseUrl,
    );
    expect(deleted.map((entry) => (entry.refused ? entry.error : entry.value))).toEqual([0, 1]);
  });
});

// The shell's Tor command played by the test: a fixed challenge key, and the
// given answer to every batch.
const RELAY_KEY = toHex(x25519.getPublicKey(new Uint8Array(32).fill(7)));

function shellRelay(answerFor: (tokens: string[]) => { status: number; body: string }) {
  const invoke = enterShell(async () => ({ status: 500, body: "" }));
  invoke.mockImplementation(async (_command, args) => {
    if (String(args.url).endsWith("/v1/relay/challenge")) return { status: 200, body: JSON.stringify({ relayKey: RELAY_KEY }) };
    const body = JSON.parse(String(args.body)) as { mailboxes: Array<{ token: string }> };
    return answerFor(body.mailboxes.map((mailbox) => mailbox.token));
  });
  return invoke;
}

const frameText = toBase64(Uint8Array.of(0, 0, 0, 1, 9));

describe("a batch over the shell's Tor command", () => {
  it.each([
    ["a refusal of the whole batch", () => ({ status: 400, body: '{"error":"mailboxes must not name a token twice"}' }), "relay poll failed: 400"],
    ["an answer without mailboxes", () => ({ status: 200, body: '{"blobs":[],"next":null}' }), "relay poll failed: the answer does not name the mailboxes asked for"],
    ["an answer for fewer mailboxes", (tokens: string[]) => ({ status: 200, body: JSON.stringify({ mailboxes: [{ token: tokens[0], blobs: [], next: null }] }) }), "the answer does not name the mailboxes asked for"],
    [
      "an answer in another order",
      (tokens: string[]) => ({ status: 200, body: JSON.stringify({ mailboxes: [...tokens].reverse().map((token) => ({ token, blobs: [], next: null })) }) }),
      "the answer does not name the mailboxes asked for",
    ],
    ["a mailbox without blobs", (tokens: string[]) => ({ status: 200, body: JSON.stringify({ mailboxes: tokens.map((token) => ({ token, next: null })) }) }), "relay poll answer has no blobs array"],
    [
      "a blob that is not text",
      (tokens: string[]) => ({ status: 200, body: JSON.stringify({ mailboxes: tokens.map((token) => ({ token, blobs: [frameText, 5], next: null })) }) }),
      "relay poll answer holds a blob that is not text",
    ],
    ["a next that is a number", (tokens: string[]) => ({ status: 200, body: JSON.stringify({ mailboxes: tokens.map((token) => ({ token, blobs: [], next: 5 })) }) }), "relay poll answer has no next text"],
    // Nothing given yet more to come would be asked for again without end.
    ["pages that give nothing and go on", (tokens: string[]) => ({ status: 200, body: JSON.stringify({ mailboxes: tokens.map((token) => ({ token, blobs: [], next: "" })) }) }), "relay poll answer gives no blobs yet has more"],
  ])("fails the whole batch poll on %s", async (_, answerFor, failure) => {
    shellRelay(answerFor);
    await expect(pollAllBatches([generateRatchetKeyPair(), generateRatchetKeyPair()], freshOnionBase())).rejects.toThrow(failure);
  });

  it.each([
    ["a deletion answer without a count", (tokens: string[]) => ({ mailboxes: tokens.map((token) => ({ token, deleted: "all" })) }), "relay deletion answer has no count"],
    ["a deletion answer for other mailboxes", () => ({ mailboxes: [{ token: "ab".repeat(32), deleted: 1 }] }), "relay deletion failed: the answer does not name the mailboxes asked for"],
  ])("fails the whole batch deletion on %s", async (_, answerFor, failure) => {
    shellRelay((tokens) => ({ status: 200, body: JSON.stringify(answerFor(tokens)) }));
    await expect(deleteFromMailboxes([{ owner: generateRatchetKeyPair(), digests: [] }], freshOnionBase())).rejects.toThrow(failure);
  });

  it.each([
    ["no mailboxes", []],
    ["more mailboxes than a batch holds", Array.from({ length: MAX_BATCH_MAILBOXES + 1 }, () => generateRatchetKeyPair())],
    ["one mailbox twice", (() => {
      const owner = generateRatchetKeyPair();
      return [owner, owner];
    })()],
  ])("sends nothing for %s", async (_, owners) => {
    const invoke = shellRelay(() => ({ status: 200, body: "{}" }));
    await expect(pollAllBatches(owners, freshOnionBase())).rejects.toThrow(/^a relay batch /);
    await expect(deleteFromMailboxes(owners.map((owner) => ({ owner, digests: [] })), freshOnionBase())).rejects.toThrow(/^a relay batch /);
    expect(invoke).not.toHaveBeenCalled();
  });
});
