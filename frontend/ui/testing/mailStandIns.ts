// Loopback stand-ins for the key directory and the relay, speaking their
// HTTP interfaces. The directory keeps an RFC 9162 log of the published
// entries behind one earlier leaf, signs its heads with the test directory
// key (their checkpoints cosigned by the test witness), and can be told to break its proofs, rewrite its entries or withhold
// its consistency proofs; it notes day-key uploads and answers them as told; the relay
// checks the proof of work, keeps framed blobs, and hands out or deletes a
// mailbox's blobs for whoever names its token. Either can be told to answer
// every request with one fixed answer instead.
import { createHash } from "node:crypto";
import { ed25519, x25519 } from "@noble/curves/ed25519.js";
import { afterAll, beforeAll, beforeEach } from "vitest";
import { toHex } from "../../core/bytes";
import { removeSealedStores } from "../../core/sealedDatabase";
import { testDirectoryPublicKey } from "../../core/testing/directoryKey";
import type { KeyBundle } from "../../core/keys";
import { signLeaf, type StandInLeaf, StandInLog } from "../../core/testing/directoryStandIn";
import { startTestServer, type TestServer } from "../../core/testing/httpServer";
import { pointServicesAt } from "./settingsMock";

const sha256 = (...parts: Uint8Array[]) => {
  const hash = createHash("sha256");
  for (const part of parts) hash.update(part);
  return hash.digest();
};

// An address's keys with what signs its leaf: the owner's secret key when a
// test publishes them, the signature a registration sent otherwise.
export type PublishedKeys = { signingPublicKey: string; ratchetPublicKey: string } & (
  | { signingSecretKey: Uint8Array }
  | { signature: string }
);

// The keys a test publishes for the bundle's owner.
export function publishedKeys(bundle: KeyBundle): PublishedKeys {
  return {
    signingPublicKey: toHex(bundle.signing.publicKey),
    ratchetPublicKey: toHex(bundle.ratchet.publicKey),
    signingSecretKey: bundle.signing.secretKey,
  };
}

// The leaf the directory logs for the address with these keys.
export function publishedLeaf(address: string, keys: PublishedKeys): StandInLeaf {
  const leaf = { address, signingPublicKey: keys.signingPublicKey, ratchetPublicKey: keys.ratchetPublicKey, ratchetEpoch: 0 };
  return "signature" in keys ? { ...leaf, signature: keys.signature } : signLeaf(leaf, keys.signingSecretKey);
}

export interface FixedAnswer {
  status: number;
  body: string;
}

export type StandInEntry = ReturnType<StandInLog["entry"]>;

export class StandInDirectory {
  private server: TestServer | null = null;
  readonly entries = new Map<string, PublishedKeys>();
  readonly lookups: string[] = [];
  // Each consistency proof asked for, as "from-to".
  readonly consistencyRequests: string[] = [];
  breakProofs = false;
  // Answers consistency requests in place of the proof while set.
  withheldConsistency: FixedAnswer | null = null;
  fixedAnswer: FixedAnswer | null = null;
  // Rewrites the honest entry of an address before it is sent, as a lying directory would.
  rewriteEntry: ((entry: StandInEntry) => unknown) | null = null;
  // Day-key uploads, each as the address and the days it carried; each answered with this.
  readonly dayKeyUploads: Array<{ address: string; days: string[] }> = [];
  dayKeysAnswer: FixedAnswer = { status: 204, body: "" };
  // Day keys asked for, as address/day: the stand-in holds none.
  readonly dayKeyFetches: string[] = [];

  get baseUrl(): string {
    return this.server!.baseUrl;
  }

  // Leaf 0 stands for whatever was logged before; the published entries follow in order.
  log(): StandInLog {
    const published = [...this.entries].map(([address, keys]) => publishedLeaf(address, keys));
    return new StandInLog().append(EARLIER_LEAF, ...published);
  }

  async start(): Promise<void> {
    this.server = await startTestServer(({ method, url, body }) => {
      const { pathname, searchParams } = new URL(url, "http://stand-in");
      const log = this.log();
      if (pathname === "/v1/directory/tree") {
        if (this.fixedAnswer) return this.fixedAnswer;
        return { status: 200, body: JSON.stringify(log.head()) };
      }
      if (pathname === "/v1/directory/consistency") {
        if (this.fixedAnswer) return this.fixedAnswer;
        const from = Number(searchParams.get("from"));
        const to = Number(searchParams.get("to"));
        this.consistencyRequests.push(from + "-" + to);
        if (this.withheldConsistency) return this.withheldConsistency;
        if (!(from > 0 && from <= to && to <= log.leaves.length)) return { status: 400, body: '{"error":"bad tree sizes"}' };
        return { status: 200, body: JSON.stringify({ from, to, hashes: log.consistency(from, to) }) };
      }
      const dayKeys = /^\/v1\/directory\/([^/]+)\/day-keys$/.exec(pathname);
      if (method === "PUT" && dayKeys) {
        const days = (JSON.parse(body) as { day: string }[]).map((key) => key.day);
        this.dayKeyUploads.push({ address: decodeURIComponent(dayKeys[1]!), days });
        return this.dayKeysAnswer;
      }
      const dayKey = /^\/v1\/directory\/([^/]+)\/day-keys\/([^/]+)$/.exec(pathname);
      if (method === "GET" && dayKey) {
        this.dayKeyFetches.push(decodeURIComponent(dayKey[1]!) + "/" + dayKey[2]!);
        return { status: 404, body: '{"error":"no day key for this address and day"}' };
      }
      const address = decodeURIComponent(pathname.replace(/^\/v1\/directory\//, ""));
      this.lookups.push(address);
      if (this.fixedAnswer) return this.fixedAnswer;
      // Registrations are appended unchecked: the reference directory's own tests check them.
      if (method === "POST" && !this.entries.has(address)) {
        const { signingPublicKey, ratchetPublicKey, signature } = JSON.parse(body) as Record<string, string>;
        this.entries.set(address, { signingPublicKey, ratchetPublicKey, signature });
        return { status: 200, body: JSON.stringify(this.log().entry(address)) };
      }
      if (method !== "GET" || !this.entries.has(address)) return { status: 404, body: '{"error":"not found"}' };
      const entry = log.entry(address);
      if (this.breakProofs) entry.proof.rootHash = flipFirstDigit(entry.proof.rootHash);
      return { status: 200, body: JSON.stringify(this.rewriteEntry ? this.rewriteEntry(entry) : entry) };
    });
  }

  reset(): void {
    this.entries.clear();
    this.lookups.length = 0;
    this.consistencyRequests.length = 0;
    this.breakProofs = false;
    this.withheldConsistency = null;
    this.fixedAnswer = null;
    this.rewriteEntry = null;
    this.dayKeyUploads.length = 0;
    this.dayKeysAnswer = { status: 204, body: "" };
    this.dayKeyFetches.length = 0;
  }

  stop(): Promise<void> {
    return this.server!.close();
  }
}

const EARLIER_OWNER = new Uint8Array(32).fill(11);
const EARLIER_LEAF = signLeaf(
  {
    address: "earlier@hushbox.test",
    signingPublicKey: toHex(ed25519.getPublicKey(EARLIER_OWNER)),
    ratchetPublicKey: "22".repeat(32),
    ratchetEpoch: 0,
  },
  EARLIER_OWNER,
);

export function flipFirstDigit(hex: string): string {
  return (hex[0] === "0" ? "1" : "0") + hex.slice(1);
}

// Any valid X25519 public key serves as the challenge.
const STAND_IN_RELAY_KEY = toHex(x25519.getPublicKey(new Uint8Array(32).fill(9)));

function payloadDigest(frameBase64: string): string {
  const frame = Buffer.from(frameBase64, "base64");
  return createHash("sha256").update(frame.subarray(4, 4 + frame.readUInt32BE(0))).digest("hex");
}

export class StandInRelay {
  private server: TestServer | null = null;
  readonly mailboxes = new Map<string, string[]>();
  readonly deliveries: string[] = [];
  fixedAnswer: FixedAnswer | null = null;

  get baseUrl(): string {
    return this.server!.baseUrl;
  }

  async start(): Promise<void> {
    this.server = await startTestServer(({ method, url, body }) => {
      if (method === "GET" && url === "/v1/relay/challenge") return { status: 200, body: JSON.stringify({ relayKey: STAND_IN_RELAY_KEY }) };
      if (this.fixedAnswer) return this.fixedAnswer;
      // The owner's proof is the real relay's to check; this one hands out the whole mailbox in one page
      // and deletes by payload digest.
      if (method === "POST" && url === "/v1/relay/poll") {
        const { token } = JSON.parse(body) as { token: string };
        return { status: 200, body: JSON.stringify({ blobs: this.mailboxes.get(token) ?? [], next: null }) };
      }
      if (method === "POST" && url === "/v1/relay/delete") {
        const { token, digests } = JSON.parse(body) as { token: string; digests: string[] };
        return { status: 200, body: JSON.stringify({ deleted: this.remove(token, digests) }) };
      }
      if (method === "POST" && url === "/v1/relay/poll-batch") {
        const { mailboxes } = JSON.parse(body) as { mailboxes: { token: string }[] };
        const pages = mailboxes.map(({ token }) => ({ token, blobs: this.mailboxes.get(token) ?? [], next: null }));
        return { status: 200, body: JSON.stringify({ mailboxes: pages }) };
      }
      if (method === "POST" && url === "/v1/relay/delete-batch") {
        const { mailboxes } = JSON.parse(body) as { mailboxes: { token: string; digests: string[] }[] };
        const counts = mailboxes.map(({ token, digests }) => ({ token, deleted: this.remove(token, digests) }));
        return { status: 200, body: JSON.stringify({ mailboxes: counts }) };
      }
      if (method !== "POST" || url !== "/v1/relay/deliver") return { status: 404, body: '{"error":"not found"}' };
      const { token, blob, nonce } = JSON.parse(body) as { token: string; blob: string; nonce: string };
      const challenge = sha256(Buffer.from(token), sha256(Buffer.from(blob, "base64")));
      const hash = sha256(challenge, Buffer.from(nonce));
      if (hash[0] !== 0 || hash[1] !== 0) return { status: 400, body: '{"error":"proof of work too weak"}' };
      this.deliveries.push(token);
      this.store(token, Buffer.from(blob, "base64"));
      return { status: 201, body: "" };
    });
  }

  private remove(token: string, digests: string[]): number {
    const frames = this.mailboxes.get(token) ?? [];
    const kept = frames.filter((frame) => !digests.includes(payloadDigest(frame)));
    this.mailboxes.set(token, kept);
    return frames.length - kept.length;
  }

  // Frames: 4-byte big-endian length, the payload, zero padding to 64 bytes.
  store(token: string, payload: Uint8Array): void {
    const frame = Buffer.alloc(Math.ceil((payload.length + 4) / 64) * 64);
    frame.writeUInt32BE(payload.length, 0);
    frame.set(payload, 4);
    this.mailboxes.set(token, [...(this.mailboxes.get(token) ?? []), frame.toString("base64")]);
  }

  reset(): void {
    this.mailboxes.clear();
    this.deliveries.length = 0;
    this.fixedAnswer = null;
  }

  stop(): Promise<void> {
    return this.server!.close();
  }
}

// A stand-in directory and relay for the calling suite (with core/settings mocked by
// settingsMock): started once, empty again before each test, stopped at the end.
export function useStandInServices(): { directory: StandInDirectory; relay: StandInRelay } {
  const directory = new StandInDirectory();
  const relay = new StandInRelay();
  beforeAll(() => Promise.all([directory.start(), relay.start()]));
  afterAll(() => Promise.all([directory.stop(), relay.stop()]));
  beforeEach(async () => {
    pointServicesAt(directory.baseUrl, relay.baseUrl, toHex(testDirectoryPublicKey));
    // Each test starts as a new device: no pinned head, no fork evidence, no stored mail.
    localStorage.clear();
    await removeSealedStores();
    directory.reset();
    relay.reset();
  });
  return { directory, relay };
}

export function mailboxTokenOf(ratchetPublicKeyHex: string): string {
  return sha256(Buffer.from(ratchetPublicKeyHex, "hex")).toString("hex");
}

// A port nobody listens on: the directory is down.
export async function closedPortUrl(): Promise<string> {
  const server = await startTestServer(() => ({ status: 500, body: "" }));
  await server.close();
  return server.baseUrl;
}
