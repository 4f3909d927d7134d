// A key directory on the loopback that answers like the real one: an RFC 9162
// log built here on Node's own SHA-256, heads signed with Node's Ed25519 under
// the test directory key and their checkpoints cosigned by the test witness,
// registrations refused unless their signature and proof of work hold. A test
// makes it lie by rewriting its answers.
import { createHash, createPublicKey, sign, verify } from "node:crypto";
import { sha256 } from "@noble/hashes/sha2.js";
import { startTestServer, type ReceivedRequest, type TestServer } from "./httpServer";
import { testDirectorySecretKey } from "./directoryKey";
import { checkpointBody, cosignatureLine, directorySignatureLine, nodePrivateKey, signedCheckpoint } from "./standInCheckpoint";
import { testWitnessName, testWitnessSecretKey } from "./witnessKey";

export interface UnsignedStandInLeaf {
  address: string;
  signingPublicKey: string;
  ratchetPublicKey: string;
  ratchetEpoch: number;
}

// A logged leaf carries its owner's signature of the unsigned bytes.
export interface StandInLeaf extends UnsignedStandInLeaf {
  signature: string;
}

export interface StandInHead {
  treeSize: number;
  rootHash: string;
  timestamp: number;
  signature: string;
  checkpoint: string;
}

type Answer = { status: number; body: string };

const ED25519_SPKI_PREFIX = "302a300506032b6570032100";
// A minute before the tests started, so that every head is fresh while they run;
// a head's timestamp grows with its size, so heads of one size are one head.
const HEAD_TIMESTAMP = Math.floor(Date.now() / 1000) * 1000 - 60_000;

function hash(...parts: Uint8Array[]): Buffer {
  const digest = createHash("sha256");
  for (const part of parts) digest.update(part);
  return digest.digest();
}

export function unsignedLeaf(leaf: UnsignedStandInLeaf): Buffer {
  return Buffer.from(
    `{"address":"${leaf.address}","signingPublicKey":"${leaf.signingPublicKey}",` +
      `"ratchetPublicKey":"${leaf.ratchetPublicKey}","ratchetEpoch":${leaf.ratchetEpoch}}`,
  );
}

export function canonicalLeaf(leaf: StandInLeaf): Buffer {
  return Buffer.from(
    `{"address":"${leaf.address}","signingPublicKey":"${leaf.signingPublicKey}",` +
      `"ratchetPublicKey":"${leaf.ratchetPublicKey}","ratchetEpoch":${leaf.ratchetEpoch},"signature":"${leaf.signature}"}`,
  );
}

export function leafHashOf(leaf: StandInLeaf): Buffer {
  return hash(Buffer.of(0), canonicalLeaf(leaf));
}

function largestPowerOfTwoBelow(n: number): number {
  let k = 1;
  while (k * 2 < n) k *= 2;
  return k;
}

// RFC 9162 section 2.1.1.
function treeHash(leaves: Buffer[]): Buffer {
  if (leaves.length === 0) return hash();
  if (leaves.length === 1) return leaves[0];
  const k = largestPowerOfTwoBelow(leaves.length);
  return hash(Buffer.of(1), treeHash(leaves.slice(0, k)), treeHash(leaves.slice(k)));
}

// RFC 9162 section 2.1.3.1.
function inclusionPath(m: number, leaves: Buffer[]): Buffer[] {
  if (leaves.length <= 1) return [];
  const k = largestPowerOfTwoBelow(leaves.length);
  return m < k
    ? [...inclusionPath(m, leaves.slice(0, k)), treeHash(leaves.slice(k))]
    : [...inclusionPath(m - k, leaves.slice(k)), treeHash(leaves.slice(0, k))];
}

// RFC 9162 section 2.1.4.1.
function subproof(m: number, leaves: Buffer[], complete: boolean): Buffer[] {
  if (m === leaves.length) return complete ? [] : [treeHash(leaves)];
  const k = largestPowerOfTwoBelow(leaves.length);
  return m <= k
    ? [...subproof(m, leaves.slice(0, k), complete), treeHash(leaves.slice(k))]
    : [...subproof(m - k, leaves.slice(k), false), treeHash(leaves.slice(0, k))];
}

function ed25519Sign(secretKey: Uint8Array, message: Uint8Array): string {
  return sign(null, message, nodePrivateKey(secretKey)).toString("hex");
}

export function signHead(
  treeSize: number,
  rootHash: string,
  timestamp: number,
  secretKey: Uint8Array = testDirectorySecretKey,
): Omit<StandInHead, "checkpoint"> {
  const signed = Buffer.alloc(20 + 8 + 32 + 8);
  signed.write("hushbox tree head v1", 0, "ascii");
  signed.writeBigUInt64BE(BigInt(treeSize), 20);
  Buffer.from(rootHash, "hex").copy(signed, 28);
  signed.writeBigUInt64BE(BigInt(timestamp), 60);
  return { treeSize, rootHash, timestamp, signature: ed25519Sign(secretKey, signed) };
}

// The leaf as logged, signed with the 32-byte Ed25519 secret key (the owner's,
// or for a lying directory anyone's).
export function signLeaf(leaf: UnsignedStandInLeaf, secretKey: Uint8Array): StandInLeaf {
  return { ...leaf, signature: ed25519Sign(secretKey, unsignedLeaf(leaf)) };
}

export function ed25519Verifies(publicKeyHex: string, message: Uint8Array, signatureHex: string): boolean {
  const key = createPublicKey({ key: Buffer.from(ED25519_SPKI_PREFIX + publicKeyHex, "hex"), format: "der", type: "spki" });
  return verify(null, message, key, Buffer.from(signatureHex, "hex"));
}

export function powZeroBits(challenge: Uint8Array, nonce: string): number {
  const digest = sha256(new Uint8Array([...challenge, ...Buffer.from(nonce)]));
  let zeros = 0;
  for (const byte of digest) {
    if (byte !== 0) return zeros + Math.clz32(byte) - 24;
    zeros += 8;
  }
  return zeros;
}

// An append-only log: everything it answers is derived from its leaves.
export class StandInLog {
  readonly leaves: StandInLeaf[] = [];

  append(...leaves: StandInLeaf[]): this {
    this.leaves.push(...leaves);
    return this;
  }

  private hashes(size: number): Buffer[] {
    return this.leaves.slice(0, size).map(leafHashOf);
  }

  head(size: number = this.leaves.length, secretKey: Uint8Array = testDirectorySecretKey): StandInHead {
    const timestamp = HEAD_TIMESTAMP + size;
    const signed = signHead(size, treeHash(this.hashes(size)).toString("hex"), timestamp, secretKey);
    const body = checkpointBody(size, signed.rootHash);
    const cosigner = { name: testWitnessName, secretKey: testWitnessSecretKey, time: Math.floor(timestamp / 1000) };
    return { ...signed, checkpoint: signedCheckpoint(body, [directorySignatureLine(body, secretKey), cosignatureLine(body, cosigner)]) };
  }

  // The entry of the address with its proof against the tree of `size` leaves.
  entry(address: string, size: number = this.leaves.length) {
    return this.entryAt(this.leaves.findIndex((leaf) => leaf.address === address), size);
  }

  // The entry of the leaf at `leafIndex`, whatever an earlier leaf holds for its address.
  entryAt(leafIndex: number, size: number = this.leaves.length) {
    const leaf = this.leaves[leafIndex];
    const head = this.head(size);
    return {
      ...leaf,
      proof: {
        leafIndex,
        treeSize: size,
        merkleLeafHash: leafHashOf(leaf).toString("hex"),
        hashes: inclusionPath(leafIndex, this.hashes(size)).map((node) => node.toString("hex")),
        rootHash: head.rootHash,
        signedTreeHead: head,
      },
    };
  }

  consistency(from: number, to: number): string[] {
    return subproof(from, this.hashes(to), true).map((node) => node.toString("hex"));
  }
}

export interface DirectoryStandIn {
  baseUrl: string;
  log: StandInLog;
  registrations: string[];
  // The proof of work it announces, and the one it asks of a registration
  // (more than announced while the price rises under a client).
  price: { announced: number; required: number };
  // Answers in place of the honest ones while set; undefined lets the honest answer through.
  lie: ((request: ReceivedRequest) => Answer | undefined) | null;
  close(): Promise<void>;
}

export async function startDirectoryStandIn(log: StandInLog = new StandInLog()): Promise<DirectoryStandIn> {
  const standIn: Omit<DirectoryStandIn, "baseUrl" | "close"> = {
    log,
    registrations: [],
    price: { announced: 16, required: 16 },
    lie: null,
  };
  const json = (status: number, body: unknown): Answer => ({ status, body: JSON.stringify(body) });

  function honestAnswer(request: ReceivedRequest): Answer {
    const url = new URL(request.url, "http://stand-in");
    if (url.pathname === "/v1/directory/difficulty") return json(200, { bits: standIn.price.announced });
    if (url.pathname === "/v1/directory/tree") {
      return json(200, standIn.log.head());
    }
    if (url.pathname === "/v1/directory/consistency") {
      const from = Number(url.searchParams.get("from"));
      const to = Number(url.searchParams.get("to"));
      if (!(from > 0 && from <= to && to <= standIn.log.leaves.length)) return json(400, { error: "bad tree sizes" });
      return json(200, { from, to, hashes: standIn.log.consistency(from, to) });
    }
    const address = decodeURIComponent(url.pathname.slice("/v1/directory/".length));
    if (request.method === "POST") return register(address, request.body);
    if (!standIn.log.leaves.some((leaf) => leaf.address === address)) return json(404, { error: "address is not in the directory" });
    return json(200, standIn.log.entry(address));
  }

  function register(address: string, body: string): Answer {
    standIn.registrations.push(body);
    const { signingPublicKey, ratchetPublicKey, ratchetEpoch, signature, nonce } = JSON.parse(body);
    const leaf = unsignedLeaf({ address, signingPublicKey, ratchetPublicKey, ratchetEpoch });
    if (!ed25519Verifies(signingPublicKey, leaf, signature)) return json(400, { error: "signature does not verify" });
    const bits = standIn.price.required;
    if (powZeroBits(sha256(leaf), nonce) < bits) {
      return json(422, { error: `proof of work does not reach ${bits} leading zero bits`, bits });
    }
    if (standIn.log.leaves.some((known) => known.address === address)) return json(409, { error: "address is already claimed" });
    standIn.log.append({ address, signingPublicKey, ratchetPublicKey, ratchetEpoch, signature });
    return json(200, standIn.log.entry(address));
  }

  const server: TestServer = await startTestServer((request) => standIn.lie?.(request) ?? honestAnswer(request));
  return Object.assign(standIn, { baseUrl: server.baseUrl, close: () => server.close() });
}
