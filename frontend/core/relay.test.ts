import { createHash, createHmac, createPrivateKey, createPublicKey, diffieHellman, hkdfSync, randomBytes as nodeRandomBytes } from "node:crypto";
import { x25519 } from "@noble/curves/ed25519.js";
import fc from "fast-check";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { type Bytes, concatBytes, fromBase64, fromHex, toBase64, toHex } from "./bytes";
import { openEnvelope, sealEnvelope } from "./envelope";
import { generateKeyBundle, type KeyBundle } from "./keys";
import { blockingSearch } from "./pow/pow";
import { deleteFromMailbox, deliverToRelay, fetchRelayKey, MAX_DELIVERY_BITS, mailboxToken, ownerProof, type PolledBlob, pollMailboxPages, unframeBlob } from "./relay";
import { FakePowWorker } from "./testing/fakePowWorker";
import { startTestServer, type TestServer } from "./testing/httpServer";
import { type ReferenceRelay, referenceRelayBuilt, startReferenceRelay } from "./testing/referenceRelay";
import { enterShell, leaveShell } from "./testing/shellBridge";

function sha256(...parts: Uint8Array[]): Buffer {
  const hash = createHash("sha256");
  for (const part of parts) hash.update(part);
  return hash.digest();
}

function frame(payload: Uint8Array, declaredLength = payload.length, padding = 0): Bytes {
  const header = new Uint8Array(4);
  new DataView(header.buffer).setUint32(0, declaredLength);
  return concatBytes(header, payload, new Uint8Array(padding).fill(0xa5));
}

interface RecordedRequest {
  method: string;
  url: string;
  contentType: string | undefined;
  body: string;
}

// A small relay for deliveries: announces a price, checks the delivery body and
// its proof of work on Node's own SHA-256 (refusing a short one with 422 and
// the bits it names), keeps frames padded to 64-byte buckets, and can be told
// to answer the next delivery with a given status and body instead.
class TestRelay {
  server!: TestServer;
  difficulty = 16;
  // What the difficulty query answers (null: the route is missing), and what a refusal names.
  announced: unknown = 16;
  refusalBits: unknown = 16;
  nextAnswer: { status: number; body: string } | null = null;
  readonly requests: RecordedRequest[] = [];
  readonly mailboxes = new Map<string, string[]>();

  get baseUrl(): string {
    return this.server.baseUrl;
  }

  async start(): Promise<void> {
    this.server = await startTestServer(({ method, url, headers, body }) => {
      this.requests.push({ method, url, contentType: headers["content-type"], body });
      if (method === "GET" && url.startsWith("/v1/relay/difficulty?")) {
        return this.announced === null ? { status: 404, body: '{"error":"not found"}' } : { status: 200, body: JSON.stringify({ bits: this.announced }) };
      }
      const answer = this.nextAnswer ?? this.answer(method, url, body);
      this.nextAnswer = null;
      return answer;
    });
  }

  private answer(method: string, url: string, body: string): { status: number; body: string } {
    if (method !== "POST" || url !== "/v1/relay/deliver") return { status: 404, body: '{"error":"not found"}' };
    const { token, blob, nonce } = JSON.parse(body);
    const challenge = sha256(Buffer.from(token, "utf8"), sha256(Buffer.from(blob, "base64")));
    const hash = sha256(challenge, Buffer.from(nonce, "utf8"));
    const zeros = hash.readUInt32BE(0) === 0 ? 32 + Math.clz32(hash.readUInt32BE(4)) : Math.clz32(hash.readUInt32BE(0));
    if (!/^(0|[1-9][0-9]*)$/.test(nonce) || zeros < this.difficulty) {
      return { status: 422, body: JSON.stringify({ error: "proof of work too weak", bits: this.refusalBits }, null, 2) };
    }
    const payload = Buffer.from(blob, "base64");
    const stored = frame(payload, payload.length, 64 - ((payload.length + 4) % 64));
    this.mailboxes.set(token, [...(this.mailboxes.get(token) ?? []), toBase64(stored)]);
    return { status: 201, body: "" };
  }

  stop(): Promise<void> {
    return this.server.close();
  }
}

const relay = new TestRelay();
const token = sha256(Buffer.from("recipient ratchet key")).toString("hex");

beforeAll(() => relay.start());
afterAll(() => relay.stop());

beforeEach(() => {
  // The test environment has no workers; this one runs the worker's search.
  vi.stubGlobal("Worker", FakePowWorker);
  relay.requests.length = 0;
  relay.mailboxes.clear();
  relay.difficulty = 16;
  relay.announced = 16;
  relay.refusalBits = 16;
  relay.nextAnswer = null;
});

afterEach(() => {
  vi.unstubAllGlobals();
  FakePowWorker.reset();
  leaveShell();
});

describe("mailboxToken", () => {
  it.each([
    "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
    "DE9EDB7D7B7DC1B4D35B61C2ECE435373F8343C85B78674DADFC7E146F882B4F",
    "00".repeat(32),
  ])("is the lower-case hex SHA-256 of the raw key %s", async (keyHex) => {
    const expected = sha256(fromHex(keyHex)).toString("hex");
    expect(await mailboxToken(keyHex)).toBe(expected);
    expect(expected).toMatch(/^[0-9a-f]{64}$/);
  });
});

describe("unframeBlob", () => {
  const payload = Uint8Array.from([1, 2, 3, 4, 5]);
  it.each([
    ["an exact frame", frame(payload), payload],
    ["a padded frame", frame(payload, 5, 11), payload],
    ["a frame shorter than it declares", frame(payload, 9), payload],
    ["a frame declaring the largest length", frame(payload, 0xffffffff), payload],
    ["a frame declaring nothing, then padding", frame(payload, 0), new Uint8Array(0)],
    ["a bare header", frame(new Uint8Array(0), 0), new Uint8Array(0)],
  ])("gives the payload of %s", (_, bytes, expected) => {
    expect(unframeBlob(bytes)).toEqual(expected);
  });

  it.each([0, 1, 3])("refuses a frame of %i bytes", (length) => {
    expect(() => unframeBlob(new Uint8Array(length))).toThrow("relay frame shorter than 4 bytes");
  });
});

function stored(mailbox: string): Bytes[] {
  return (relay.mailboxes.get(mailbox) ?? []).map((frameText) => unframeBlob(fromBase64(frameText)));
}

async function pollAll(bundle: KeyBundle, baseUrl: string): Promise<PolledBlob[][]> {
  const pages: PolledBlob[][] = [];
  for await (const page of pollMailboxPages(bundle, baseUrl)) pages.push(page);
  return pages;
}

function deliveries(): RecordedRequest[] {
  return relay.requests.filter((request) => request.method === "POST");
}

function nonceAt(message: Uint8Array, bits: number): string {
  return blockingSearch({ token, blobDigest: sha256(message), difficulty: bits });
}

describe("deliverToRelay", () => {
  it.each([1, 48, 1000])("deliver then poll gives back a payload of %i bytes", async (size) => {
    const message = new Uint8Array(nodeRandomBytes(size));
    await deliverToRelay(token, message, relay.baseUrl);

    const [difficulty, delivery] = relay.requests;
    expect(difficulty).toMatchObject({ method: "GET", url: `/v1/relay/difficulty?size=${size}` });
    expect(delivery).toMatchObject({ method: "POST", url: "/v1/relay/deliver", contentType: "application/json" });
    const sent = JSON.parse(delivery.body);
    expect(Object.keys(sent)).toEqual(["token", "blob", "nonce"]);
    expect(delivery.body).toBe(JSON.stringify(sent));
    expect(sent).toMatchObject({ token, blob: toBase64(message) });
    expect(stored(token)).toEqual([message]);
  });

  it("finds the same nonce for the same message to the same token", async () => {
    const message = new Uint8Array(nodeRandomBytes(64));
    await deliverToRelay(token, message, relay.baseUrl);
    await deliverToRelay(token, message, relay.baseUrl);
    const [first, second] = deliveries().map((request) => JSON.parse(request.body).nonce);
    expect(second).toBe(first);
    expect(stored(token)).toEqual([message, message]);
  });

  it("asks the price of the blob's size and solves to it", async () => {
    const message = new Uint8Array(nodeRandomBytes(3000));
    relay.difficulty = relay.announced = 18;
    await deliverToRelay(token, message, relay.baseUrl);
    expect(relay.requests.map((request) => request.method + " " + request.url)).toEqual([
      "GET /v1/relay/difficulty?size=3000",
      "POST /v1/relay/deliver",
    ]);
    expect(JSON.parse(deliveries()[0].body).nonce).toBe(nonceAt(message, 18));
    expect(stored(token)).toEqual([message]);
  });

  // A relay that does not say, or names what cannot be searched, gets the least any relay takes.
  it.each([
    ["no difficulty route", null],
    ["bits as text", "18"],
    ["fractional bits", 17.5],
    ["fewer bits than any relay takes", 8],
    ["more bits than this client searches", MAX_DELIVERY_BITS + 1],
  ])("solves to 16 bits for %s", async (_, announced) => {
    relay.announced = announced;
    const message = Uint8Array.of(1, 2, 3);
    await deliverToRelay(token, message, relay.baseUrl);
    expect(deliveries().map((request) => JSON.parse(request.body).nonce)).toEqual([nonceAt(message, 16)]);
    expect(stored(token)).toEqual([message]);
  });

  it("solves again once when the price rose between the question and the delivery", async () => {
    // A message whose first 16-bit counter falls short of 19 bits (most do; the search makes it certain).
    let message = Uint8Array.of(0);
    while (nonceAt(message, 16) === nonceAt(message, 19)) message = Uint8Array.of(message[0] + 1);
    relay.difficulty = relay.refusalBits = 19;
    await deliverToRelay(token, message, relay.baseUrl);
    expect(deliveries().map((request) => JSON.parse(request.body).nonce)).toEqual([nonceAt(message, 16), nonceAt(message, 19)]);
    expect(stored(token)).toEqual([message]);
  });

  it.each([
    ["a second refusal", 18, 20, 2],
    ["no bits named", undefined, 18, 1],
    ["no more bits than were asked", 16, 18, 1],
    ["more bits than this client searches", MAX_DELIVERY_BITS + 1, 18, 1],
  ])("fails a refused proof on %s, with the relay's error re-written compactly", async (_, named, needed, attempts) => {
    relay.difficulty = needed;
    relay.refusalBits = named;
    await expect(deliverToRelay(token, Uint8Array.of(7), relay.baseUrl)).rejects.toThrow(
      new Error("relay delivery failed: 422 " + JSON.stringify({ error: "proof of work too weak", bits: named })),
    );
    expect(deliveries()).toHaveLength(attempts);
    expect(stored(token)).toEqual([]);
  });

  it.each([
    [429, '{ "error" : "slow down", "retry": [1, 2] }', '{"error":"slow down","retry":[1,2]}'],
    [500, "Internal Server Error", "{}"],
    [502, "", "{}"],
    [503, "null", "null"],
    [404, '"gone"', '"gone"'],
  ])("fails a delivery answered %i %j with the compact error body", async (status, body, shown) => {
    relay.nextAnswer = { status, body };
    await expect(deliverToRelay(token, Uint8Array.of(7), relay.baseUrl)).rejects.toThrow(
      new Error(`relay delivery failed: ${status} ${shown}`),
    );
  });

  it.each([200, 202, 299])("takes any 2xx answer (%i) as delivered without reading it", async (status) => {
    relay.nextAnswer = { status, body: "not json" };
    await expect(deliverToRelay(token, Uint8Array.of(7), relay.baseUrl)).resolves.toBeUndefined();
  });
});

// The shell's Tor command played by the test: a fixed challenge key, and the
// given answer to every poll.
const RELAY_KEY = toHex(x25519.getPublicKey(new Uint8Array(32).fill(7)));
const onionBase = "http://relayaddress.onion";
// The client keeps a challenge key per relay address: a test that counts
// challenges takes an address of its own.
let relaysMade = 0;
const freshOnionBase = () => `http://relay${++relaysMade}.onion`;

function shellRelay(poll: { status: number; body: string }) {
  const invoke = enterShell(async () => poll);
  invoke.mockImplementation(async (_command, args) =>
    String(args.url).endsWith("/v1/relay/challenge") ? { status: 200, body: JSON.stringify({ relayKey: RELAY_KEY }) } : poll,
  );
  return invoke;
}

describe("pollMailboxPages", () => {
  it("asks for the challenge, then posts the owner's proof for each page", async () => {
    const onionBase = freshOnionBase();
    const bundle = await generateKeyBundle();
    const payloads = [Uint8Array.of(1, 2, 3), new Uint8Array(0), Uint8Array.of(9)];
    const frames = [frame(payloads[0], 3, 40), frame(payloads[1]), frame(payloads[2], 200)];
    const invoke = shellRelay({ status: 200, body: JSON.stringify({ blobs: frames.map(toBase64), next: null }) });
    const pages = await pollAll(bundle, onionBase);
    expect(pages).toEqual([payloads.map((payload) => ({ payload, digest: sha256(payload).toString("hex") }))]);

    const [[, challenge], [, poll]] = invoke.mock.calls;
    expect(challenge).toStrictEqual({ method: "GET", url: onionBase + "/v1/relay/challenge" });
    expect(poll).toMatchObject({ method: "POST", url: onionBase + "/v1/relay/poll" });
    const publicKey = toHex(bundle.ratchet.publicKey);
    const ownToken = await mailboxToken(publicKey);
    const sent = JSON.parse(poll.body as string);
    expect(Object.keys(sent)).toEqual(["token", "publicKey", "relayKey", "after", "mac"]);
    expect(sent).toStrictEqual({
      token: ownToken,
      publicKey,
      relayKey: RELAY_KEY,
      after: "",
      mac: nodeOwnerProof(bundle, RELAY_KEY, `poll\n${ownToken}\n${RELAY_KEY}\n`),
    });
  });

  it.each([
    ["a refusal", 403, '{"error":"owner proof does not verify"}', "relay poll failed: 403"],
    ["a missing route", 404, "", "relay poll failed: 404"],
    ["a body that is not JSON", 200, "<html>", SyntaxError],
    ["an answer without blobs", 200, '{"next":null}', "relay poll answer has no blobs array"],
    ["a null answer", 200, "null", "relay poll answer has no blobs array"],
    ["blobs that are not an array", 200, '{"blobs":"AAAA","next":null}', "relay poll answer has no blobs array"],
    ["an answer without next", 200, '{"blobs":[]}', "relay poll answer has no next text"],
    ["a next that is a number", 200, '{"blobs":[],"next":5}', "relay poll answer has no next text"],
    ["a blob that is not text", 200, `{"blobs":["${toBase64(frame(Uint8Array.of(1)))}",5],"next":null}`, "relay poll answer holds a blob that is not text"],
    ["a blob that is not Base64", 200, `{"blobs":["@@@@"],"next":null}`, "invalid base64"],
    ["a three-byte frame after a good one", 200, `{"blobs":["${toBase64(frame(Uint8Array.of(1)))}","AAAA"],"next":null}`, "relay frame shorter than 4 bytes"],
  ])("fails the whole poll on %s", async (_, status, body, failure) => {
    shellRelay({ status, body });
    await expect(pollAll(await generateKeyBundle(), freshOnionBase())).rejects.toThrow(failure);
  });

  it.each([
    ["a failed challenge", { status: 503, body: "{}" }, "relay challenge failed: 503"],
    ["a challenge without a key", { status: 200, body: '{"relayKey":"AB"}' }, "relay challenge answer has no relayKey"],
  ])("fails before polling on %s", async (_, answer, failure) => {
    const onionBase = freshOnionBase();
    enterShell(async () => answer);
    await expect(fetchRelayKey(onionBase)).rejects.toThrow(failure);
    await expect(pollAll(await generateKeyBundle(), onionBase)).rejects.toThrow(failure);
  });
});

// A relay over the shell's command whose challenge key can be changed (and
// whose challenge can hand out another): a proof made with another key is
// refused as expired (or as `otherRefusal` says); a mailbox of two pages, and
// deletions that count the digests named.
function rotatingRelay(initialKey: string, otherRefusal?: { status: number; body: string }) {
  const relay = {
    key: initialKey,
    handedOut: null as string | null,
    challenges: 0,
    sent: [] as { path: string; relayKey: string; mac: string; body: Record<string, unknown> }[],
  };
  const frames = [toBase64(frame(Uint8Array.of(1))), toBase64(frame(Uint8Array.of(2)))];
  const invoke = enterShell(async () => ({ status: 500, body: "" }));
  invoke.mockImplementation(async (_command, args) => {
    const path = new URL(String(args.url)).pathname;
    if (path === "/v1/relay/challenge") {
      relay.challenges++;
      return { status: 200, body: JSON.stringify({ relayKey: relay.handedOut ?? relay.key }) };
    }
    const body = JSON.parse(String(args.body));
    relay.sent.push({ path, relayKey: body.relayKey, mac: body.mac, body });
    if (body.relayKey !== relay.key) {
      return otherRefusal ?? { status: 403, body: JSON.stringify({ error: "relayKey has expired; fetch a new challenge", code: "relay-key-expired" }) };
    }
    if (path === "/v1/relay/delete") return { status: 200, body: JSON.stringify({ deleted: body.digests.length }) };
    return { status: 200, body: JSON.stringify(body.after === "" ? { blobs: [frames[0]], next: "7" } : { blobs: [frames[1]], next: null }) };
  });
  return relay;
}

// A mail check as the inbox runs one: each page polled, then deleted.
async function checkMailbox(bundle: KeyBundle, baseUrl: string): Promise<number> {
  let deleted = 0;
  for await (const page of pollMailboxPages(bundle, baseUrl)) deleted += await deleteFromMailbox(bundle, page.map((blob) => blob.digest), baseUrl);
  return deleted;
}

describe("the owner's challenge key", () => {
  const [firstKey, secondKey] = [7, 8].map((fill) => toHex(x25519.getPublicKey(new Uint8Array(32).fill(fill))));

  it("is taken once for a check of several pages and their deletions, and again only once the relay says it expired", async () => {
    const bundle = await generateKeyBundle();
    const ownToken = await mailboxToken(toHex(bundle.ratchet.publicKey));
    const baseUrl = freshOnionBase();
    const relay = rotatingRelay(firstKey);
    expect(await checkMailbox(bundle, baseUrl)).toBe(2);
    expect(relay.challenges).toBe(1);
    expect(relay.sent.map(({ path, relayKey }) => [path, relayKey])).toEqual([
      ["/v1/relay/poll", firstKey],
      ["/v1/relay/delete", firstKey],
      ["/v1/relay/poll", firstKey],
      ["/v1/relay/delete", firstKey],
    ]);

    // The relay moved on: the next request is refused as expired, sent again under the new key, and the rest use it.
    relay.key = secondKey;
    relay.sent.length = 0;
    expect(await checkMailbox(bundle, baseUrl)).toBe(2);
    expect(relay.challenges).toBe(2);
    expect(relay.sent.map(({ path, relayKey }) => [path, relayKey])).toEqual([
      ["/v1/relay/poll", firstKey],
      ["/v1/relay/poll", secondKey],
      ["/v1/relay/delete", secondKey],
      ["/v1/relay/poll", secondKey],
      ["/v1/relay/delete", secondKey],
    ]);
    const retried = relay.sent[1];
    expect(retried.mac).toBe(nodeOwnerProof(bundle, secondKey, `poll\n${ownToken}\n${secondKey}\n`));
  });

  it("is taken afresh for a deletion refused as expired", async () => {
    const bundle = await generateKeyBundle();
    const ownToken = await mailboxToken(toHex(bundle.ratchet.publicKey));
    const baseUrl = freshOnionBase();
    const relay = rotatingRelay(firstKey);
    await pollAll(bundle, baseUrl);
    relay.key = secondKey;
    const digest = "ab".repeat(32);
    expect(await deleteFromMailbox(bundle, [digest], baseUrl)).toBe(1);
    expect(relay.challenges).toBe(2);
    const [refused, retried] = relay.sent.slice(-2);
    expect([refused.relayKey, retried.relayKey]).toEqual([firstKey, secondKey]);
    expect(retried.mac).toBe(nodeOwnerProof(bundle, secondKey, `delete\n${ownToken}\n${secondKey}\n${digest}`));
  });

  it.each([
    ["another refusal of the proof", { status: 403, body: '{"error":"owner proof does not verify"}' }, 1],
    ["an expiry without its code", { status: 403, body: '{"error":"relayKey has expired; fetch a new challenge"}' }, 1],
    ["a body that is not JSON", { status: 403, body: "<html>" }, 1],
    ["a second expiry after the new challenge", undefined, 2],
  ])("is not taken again after %s", async (_, refusal, challenges) => {
    const bundle = await generateKeyBundle();
    const baseUrl = freshOnionBase();
    const relay = rotatingRelay(firstKey, refusal);
    await pollAll(bundle, baseUrl);
    relay.key = secondKey;
    // A relay whose challenge keeps handing out a key it then refuses.
    if (refusal === undefined) relay.handedOut = firstKey;
    await expect(pollAll(bundle, baseUrl)).rejects.toThrow("relay poll failed: 403");
    expect(relay.challenges).toBe(challenges);
  });
});

// The proof as Node's own X25519, HKDF and HMAC compute it.
function nodeOwnerProof(bundle: KeyBundle, relayKey: string, message: string): string {
  const base64url = (bytes: Uint8Array) => Buffer.from(bytes).toString("base64url");
  const privateKey = createPrivateKey({
    key: { kty: "OKP", crv: "X25519", d: base64url(bundle.ratchet.secretKey), x: base64url(bundle.ratchet.publicKey) },
    format: "jwk",
  });
  const publicKey = createPublicKey({ key: { kty: "OKP", crv: "X25519", x: base64url(fromHex(relayKey)) }, format: "jwk" });
  const shared = diffieHellman({ privateKey, publicKey });
  const key = Buffer.from(hkdfSync("sha256", shared, Buffer.alloc(0), "hushbox relay owner v1", 32));
  return createHmac("sha256", key).update(message).digest("hex");
}

describe("ownerProof", () => {
  it("is the HMAC under HKDF of the X25519 agreement, as another implementation computes it", async () => {
    for (const message of ["poll\naa\nbb\n", "delete\naa\nbb\n" + "cc".repeat(32), ""]) {
      const bundle = await generateKeyBundle();
      const relayKey = toHex(x25519.getPublicKey(new Uint8Array(nodeRandomBytes(32))));
      expect(ownerProof(bundle.ratchet, relayKey, message)).toBe(nodeOwnerProof(bundle, relayKey, message));
    }
  });
});

describe.skipIf(!referenceRelayBuilt)("the owner's mailbox at the reference relay", () => {
  let reference: ReferenceRelay;
  // Frames of 1.5 MB payloads take 2 MiB each: two to a 4 MiB page.
  beforeAll(async () => {
    // Priced from no base bits: megabytes at the default price would take minutes to solve here.
    reference = await startReferenceRelay(["--max-blob-bytes", "2000000", "--pow-base-bits", "0"]);
  });
  afterAll(() => reference.stop());
  beforeEach(() => reference.enterShell());

  it("reads a large mailbox page by page and deletes what was read", async () => {
    const bundle = await generateKeyBundle();
    const ownToken = await mailboxToken(toHex(bundle.ratchet.publicKey));
    const messages = Array.from({ length: 5 }, () => new Uint8Array(nodeRandomBytes(1_500_000)));
    for (const message of messages) await deliverToRelay(ownToken, message, reference.baseUrl);

    const pages = await pollAll(bundle, reference.baseUrl);
    // Compared by Node's digests: a deep comparison of megabytes takes the test's whole time.
    const digests = messages.map((message) => sha256(message).toString("hex"));
    const nodeDigests = (page: PolledBlob[]) => page.map((blob) => sha256(blob.payload).toString("hex"));
    expect(pages.map((page) => page.length)).toEqual([2, 2, 1]);
    expect(pages.flatMap(nodeDigests)).toEqual(digests);
    expect(pages.flat().map((blob) => blob.digest)).toEqual(digests);

    expect(await deleteFromMailbox(bundle, pages[0].map((blob) => blob.digest), reference.baseUrl)).toBe(2);
    expect((await pollAll(bundle, reference.baseUrl)).flatMap(nodeDigests)).toEqual(digests.slice(2));
    expect(await deleteFromMailbox(bundle, pages.flat().map((blob) => blob.digest), reference.baseUrl)).toBe(3);
    expect(await pollAll(bundle, reference.baseUrl)).toEqual([[]]);
  }, 60_000); // five proofs of work in the test's own worker stand-in

  it("carries a sealed envelope to its recipient only, and another owner's deletion leaves it", async () => {
    const [alice, bob] = await Promise.all([generateKeyBundle(), generateKeyBundle()]);
    const bobKey = toHex(bob.ratchet.publicKey);
    const sealed = await sealEnvelope(alice, "alice@hushbox.test", "bob@hushbox.test", bobKey, "hello", "first mail");
    await deliverToRelay(await mailboxToken(bobKey), sealed, reference.baseUrl);

    expect(await pollAll(alice, reference.baseUrl)).toEqual([[]]);
    expect(await deleteFromMailbox(alice, [sha256(sealed).toString("hex")], reference.baseUrl)).toBe(0);
    const [[{ payload }]] = await pollAll(bob, reference.baseUrl);
    expect(payload).toEqual(sealed);
    const opened = await openEnvelope(bob, payload);
    expect(opened).toMatchObject({ envelope: { senderAddress: "alice@hushbox.test", subject: "hello", body: "first mail" }, signatureValid: true });
  });
});

describe.skipIf(!referenceRelayBuilt)("deliveries at the reference relay's price", () => {
  let reference: ReferenceRelay;
  beforeAll(async () => {
    reference = await startReferenceRelay();
  });
  afterAll(() => reference.stop());
  beforeEach(() => reference.enterShell());

  it("delivers a message whose frame takes 8 KiB, priced three bits above the least", async () => {
    const bundle = await generateKeyBundle();
    const message = new Uint8Array(nodeRandomBytes(5000));
    await deliverToRelay(await mailboxToken(toHex(bundle.ratchet.publicKey)), message, reference.baseUrl);
    expect((await pollAll(bundle, reference.baseUrl)).flat().map((blob) => blob.payload)).toEqual([message]);
  });
});

describe("relay over the shell's Tor command", () => {
  it("posts the delivery body", async () => {
    const message = Uint8Array.of(4, 5, 6);
    const invoke = enterShell(async () => ({ status: 200, body: "" }));
    await deliverToRelay(token, message, onionBase);

    const [[, difficulty], [, delivery]] = invoke.mock.calls;
    expect(difficulty).toStrictEqual({ method: "GET", url: onionBase + "/v1/relay/difficulty?size=3" });
    expect(delivery).toStrictEqual({ method: "POST", url: onionBase + "/v1/relay/deliver", body: expect.any(String) });
    expect(JSON.parse(delivery.body as string)).toMatchObject({ token, blob: toBase64(message) });
  });

  it("reads the relay's error body from the command's answer", async () => {
    enterShell(async () => ({ status: 413, body: '{"error": "blob too large"}' }));
    await expect(deliverToRelay(token, Uint8Array.of(1), onionBase)).rejects.toThrow(
      new Error('relay delivery failed: 413 {"error":"blob too large"}'),
    );
  });

  // Whatever the relay answers, a poll gives payloads or one of its own
  // failures; nothing else escapes.
  it("answers any poll body with payloads or a clear failure", async () => {
    const blobText = fc.oneof(fc.base64String(), fc.string(), fc.uint8Array({ maxLength: 12 }).map(toBase64));
    const bodies = fc.oneof(
      fc.jsonValue().map((value) => JSON.stringify(value)),
      fc.array(fc.oneof(blobText, fc.jsonValue())).map((blobs) => JSON.stringify({ blobs, next: null })),
      fc.string(),
    );
    const bundle = await generateKeyBundle();
    await fc.assert(
      fc.asyncProperty(bodies, async (body) => {
        shellRelay({ status: 200, body });
        const outcome = await pollAll(bundle, onionBase).then((pages) => pages.flat().map((blob) => blob.payload), (failure: unknown) => failure);
        if (outcome instanceof SyntaxError) return;
        if (outcome instanceof Error) {
          expect(outcome.message).toMatch(/^(relay poll answer |relay frame shorter than 4 bytes|invalid base64)/);
          return;
        }
        expect((outcome as unknown[]).every((payload) => payload instanceof Uint8Array)).toBe(true);
      }),
      { seed: 20261216, numRuns: 300 },
    );
  });

  it("passes the command's error text through both operations unchanged", async () => {
    enterShell(() => Promise.reject("Tor bootstrap failed: no network"));
    await expect(deliverToRelay(token, Uint8Array.of(1), onionBase)).rejects.toBe("Tor bootstrap failed: no network");
    await expect(pollAll(await generateKeyBundle(), onionBase)).rejects.toBe("Tor bootstrap failed: no network");
    await expect(deleteFromMailbox(await generateKeyBundle(), [], onionBase)).rejects.toBe("Tor bootstrap failed: no network");
  });
});
