import { createHash, randomBytes as nodeRandomBytes } from "node:crypto";
import fc from "fast-check";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { type Bytes, concatBytes, fromHex, toBase64, toHex } from "./bytes";
import { openEnvelope, sealEnvelope } from "./envelope";
import { generateKeyBundle } from "./keys";
import { deliverToRelay, mailboxToken, pollRelay, unframeBlob } from "./relay";
import { FakePowWorker } from "./testing/fakePowWorker";
import { startTestServer, type TestServer } from "./testing/httpServer";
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

// A small relay: checks the delivery body and its proof of work on Node's
// own SHA-256, keeps frames padded to 64-byte buckets, and can be told to
// answer the next request with a given status and body instead.
class TestRelay {
  server!: TestServer;
  difficulty = 16;
  nextAnswer: { status: number; body: string } | null = null;
  readonly requests: RecordedRequest[] = [];
  readonly mailboxes = new Map<string, string[]>();

  get baseUrl(): string {
    return this.server.baseUrl;
  }

  async start(): Promise<void> {
    this.server = await startTestServer(({ method, url, headers, body }) => {
      this.requests.push({ method, url, contentType: headers["content-type"], body });
      const answer = this.nextAnswer ?? this.answer(method, url, body);
      this.nextAnswer = null;
      return answer;
    });
  }

  private answer(method: string, url: string, body: string): { status: number; body: string } {
    const refuse = (error: string) => ({ status: 400, body: JSON.stringify({ error }, null, 2) });
    if (method === "GET" && url.startsWith("/v1/relay/poll/")) {
      return { status: 200, body: JSON.stringify({ blobs: this.mailboxes.get(url.slice(15)) ?? [] }) };
    }
    if (method !== "POST" || url !== "/v1/relay/deliver") return { status: 404, body: '{"error":"not found"}' };
    const { token, blob, nonce } = JSON.parse(body);
    const challenge = sha256(Buffer.from(token, "utf8"), sha256(Buffer.from(blob, "base64")));
    const hash = sha256(challenge, Buffer.from(nonce, "utf8"));
    const zeros = hash.readUInt32BE(0) === 0 ? 32 + Math.clz32(hash.readUInt32BE(4)) : Math.clz32(hash.readUInt32BE(0));
    if (!/^(0|[1-9][0-9]*)$/.test(nonce) || zeros < this.difficulty) return refuse("proof of work too weak");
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

describe("deliverToRelay and pollRelay", () => {
  it.each([1, 48, 1000])("deliver then poll gives back a payload of %i bytes", async (size) => {
    const message = new Uint8Array(nodeRandomBytes(size));
    await deliverToRelay(token, message, relay.baseUrl);

    const [delivery] = relay.requests;
    expect(delivery).toMatchObject({ method: "POST", url: "/v1/relay/deliver", contentType: "application/json" });
    const sent = JSON.parse(delivery.body);
    expect(Object.keys(sent)).toEqual(["token", "blob", "nonce"]);
    expect(delivery.body).toBe(JSON.stringify(sent));
    expect(sent).toMatchObject({ token, blob: toBase64(message) });

    expect(await pollRelay(token, relay.baseUrl)).toEqual([message]);
    expect(relay.requests[1]).toMatchObject({ method: "GET", url: "/v1/relay/poll/" + token, body: "" });
  });

  it("finds the same nonce for the same message to the same token", async () => {
    const message = new Uint8Array(nodeRandomBytes(64));
    await deliverToRelay(token, message, relay.baseUrl);
    await deliverToRelay(token, message, relay.baseUrl);
    const [first, second] = relay.requests.map((request) => JSON.parse(request.body).nonce);
    expect(second).toBe(first);
    expect(await pollRelay(token, relay.baseUrl)).toEqual([message, message]);
  });

  it("reports a refused proof of work with the relay's error re-written compactly", async () => {
    relay.difficulty = 64;
    await expect(deliverToRelay(token, Uint8Array.of(7), relay.baseUrl)).rejects.toThrow(
      new Error('relay delivery failed: 400 {"error":"proof of work too weak"}'),
    );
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

  it("carries a sealed envelope from sender to recipient unchanged", async () => {
    const [alice, bob] = await Promise.all([generateKeyBundle(), generateKeyBundle()]);
    const bobKey = toHex(bob.ratchet.publicKey);
    const sealed = await sealEnvelope(alice, "alice@hushbox.test", "bob@hushbox.test", bobKey, "hello", "first mail");
    const bobToken = await mailboxToken(bobKey);
    await deliverToRelay(bobToken, sealed, relay.baseUrl);

    const [payload] = await pollRelay(bobToken, relay.baseUrl);
    expect(payload).toEqual(sealed);
    const opened = await openEnvelope(bob, payload);
    expect(opened).toMatchObject({ envelope: { senderAddress: "alice@hushbox.test", subject: "hello", body: "first mail" }, signatureValid: true });
  });

  it("gives an empty list for an empty mailbox", async () => {
    expect(await pollRelay(token, relay.baseUrl)).toEqual([]);
  });

  it.each([
    ["a relay error", 500, '{"blobs":[]}', "relay poll failed: 500"],
    ["a missing mailbox route", 404, "", "relay poll failed: 404"],
    ["a body that is not JSON", 200, "<html>", SyntaxError],
    ["an answer without blobs", 200, "{}", "relay poll answer has no blobs array"],
    ["a null answer", 200, "null", "relay poll answer has no blobs array"],
    ["blobs that are not an array", 200, '{"blobs":"AAAA"}', "relay poll answer has no blobs array"],
    ["a blob that is not text", 200, `{"blobs":["${toBase64(frame(Uint8Array.of(1)))}",5]}`, "relay poll answer holds a blob that is not text"],
    ["a blob that is not Base64", 200, `{"blobs":["${toBase64(frame(Uint8Array.of(1)))}","@@@@"]}`, "invalid base64"],
    ["a three-byte frame after a good one", 200, `{"blobs":["${toBase64(frame(Uint8Array.of(1)))}","AAAA"]}`, "relay frame shorter than 4 bytes"],
  ])("fails the whole poll on %s", async (_, status, body, failure) => {
    relay.nextAnswer = { status, body };
    await expect(pollRelay(token, relay.baseUrl)).rejects.toThrow(failure);
  });

  it("returns the payloads in the relay's order, short and padded frames alike", async () => {
    const payloads = [Uint8Array.of(1, 2, 3), new Uint8Array(0), Uint8Array.of(9)];
    const frames = [frame(payloads[0], 3, 40), frame(payloads[1]), frame(payloads[2], 200)];
    relay.nextAnswer = { status: 200, body: JSON.stringify({ blobs: frames.map(toBase64) }) };
    expect(await pollRelay(token, relay.baseUrl)).toEqual(payloads);
  });
});

describe("relay over the shell's Tor command", () => {
  const onionBase = "http://relayaddress.onion";

  it("posts the delivery body and polls with a bare GET", async () => {
    const message = Uint8Array.of(4, 5, 6);
    const invoke = enterShell(async () => ({ status: 200, body: JSON.stringify({ blobs: [toBase64(frame(message, 3, 9))] }) }));
    await deliverToRelay(token, message, onionBase);
    expect(await pollRelay(token, onionBase)).toEqual([message]);

    const [[, delivery], [, poll]] = invoke.mock.calls;
    expect(delivery).toStrictEqual({ method: "POST", url: onionBase + "/v1/relay/deliver", body: expect.any(String) });
    expect(JSON.parse(delivery.body as string)).toMatchObject({ token, blob: toBase64(message) });
    expect(poll).toStrictEqual({ method: "GET", url: onionBase + "/v1/relay/poll/" + token });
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
      fc.array(fc.oneof(blobText, fc.jsonValue())).map((blobs) => JSON.stringify({ blobs })),
      fc.string(),
    );
    await fc.assert(
      fc.asyncProperty(bodies, async (body) => {
        enterShell(async () => ({ status: 200, body }));
        const outcome = await pollRelay(token, onionBase).catch((failure) => failure);
        if (outcome instanceof SyntaxError) return;
        if (outcome instanceof Error) {
          expect(outcome.message).toMatch(/^(relay poll answer |relay frame shorter than 4 bytes|invalid base64)/);
          return;
        }
        expect(outcome.every((payload: unknown) => payload instanceof Uint8Array)).toBe(true);
      }),
      { seed: 20261216, numRuns: 300 },
    );
  });

  it("passes the command's error text through both operations unchanged", async () => {
    enterShell(() => Promise.reject("Tor bootstrap failed: no network"));
    await expect(deliverToRelay(token, Uint8Array.of(1), onionBase)).rejects.toBe("Tor bootstrap failed: no network");
    await expect(pollRelay(token, onionBase)).rejects.toBe("Tor bootstrap failed: no network");
  });
});
