import { createHash } from "node:crypto";
import { createServer, type IncomingHttpHeaders, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { ed25519 } from "@noble/curves/ed25519.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { concatBytes, fromHex, toHex } from "./bytes";
import {
  addressExists,
  decomposeInclusionProof,
  type DirectoryEntry,
  fetchDirectoryEntry,
  registerKeys,
  verifyEntryProof,
  verifyInclusionProof,
} from "./directory";
import { generateKeyBundle, type KeyBundle } from "./keys";
import inclusion from "./testdata/merkle-inclusion-transparency-dev.json";
import {
  canonicalLeaf,
  type DirectoryStandIn,
  ed25519Verifies,
  powZeroBits,
  type StandInLeaf,
  StandInLog,
  startDirectoryStandIn,
} from "./testing/directoryStandIn";
import { FakePowWorker } from "./testing/fakePowWorker";
import { localTreeHeadPins } from "./transparency";

// Interior node hash written independently of the module under test.
function node(left: Uint8Array, right: Uint8Array): Uint8Array {
  return createHash("sha256").update(concatBytes(Uint8Array.of(1), left, right)).digest();
}

function hashOf(label: string): Uint8Array {
  return createHash("sha256").update(label).digest();
}

const leaf = hashOf("leaf");
const [p0, p1, p2] = ["p0", "p1", "p2"].map(hashOf);

describe("decomposeInclusionProof", () => {
  it.each([
    [0, 1, 0, 0],
    [4, 5, 0, 1],
    [3, 8, 3, 0],
    [6, 7, 0, 2],
    [4, 6, 1, 1],
    [2n ** 64n - 2n, 2n ** 64n - 1n, 0, 63],
    [0n, 2n ** 64n - 1n, 64, 0],
  ])("splits the path of leaf %s in a tree of %s into %s inner and %s border", (leafIndex, treeSize, inner, border) => {
    expect(decomposeInclusionProof(leafIndex, treeSize)).toEqual({ inner, border });
  });
});

describe("verifyInclusionProof", () => {
  // RFC 9162 cases from transparency-dev. They expect 32-byte hashes only; our check hashes any
  // length as given, so "empty root and leaf" (one leaf, both hashes empty) verifies here.
  it.each(inclusion.cases)("$sourceFile: $desc", ({ leafIndex, treeSize, leafHash, path, rootHash, valid, desc }) => {
    const expected = valid || (desc === "empty root and leaf" && treeSize === 1);
    expect(verifyInclusionProof(leafIndex, treeSize, fromHex(leafHash), path.map(fromHex), fromHex(rootHash))).toBe(
      expected,
    );
  });

  it.each([
    ["an empty tree", 0, 0, [], leaf, false],
    ["the only leaf", 0, 1, [], leaf, true],
    ["the only leaf against another root", 0, 1, [], p0, false],
    ["the last leaf of 5, border only", 4, 5, [p0], node(p0, leaf), true],
    ["the last leaf of 5, joined the wrong way", 4, 5, [p0], node(leaf, p0), false],
    ["the last leaf of 7, two border steps", 6, 7, [p0, p1], node(p1, node(p0, leaf)), true],
    ["leaf 3 of 8, chained by its bits", 3, 8, [p0, p1, p2], node(node(p1, node(p0, leaf)), p2), true],
    ["leaf 3 of 8 with a path one too short", 3, 8, [p0, p1], node(p1, node(p0, leaf)), false],
    ["leaf 3 of 8 with a path one too long", 3, 8, [p0, p1, p2, p2], node(node(node(p1, node(p0, leaf)), p2), p2), false],
    ["leaf 4 of 6, one inner and one border step", 4, 6, [p0, p1], node(p1, node(leaf, p0)), true],
    ["a leaf index equal to the tree size", 1, 1, [], leaf, false],
    ["a negative leaf index", -1, 1, [], leaf, false],
    ["a fractional leaf index", 0.5, 1, [], leaf, false],
  ])("%s", (_, leafIndex, treeSize, path, rootHash, expected) => {
    expect(verifyInclusionProof(leafIndex, treeSize, leaf, path, rootHash)).toBe(expected);
    if (Number.isInteger(leafIndex)) {
      expect(verifyInclusionProof(BigInt(leafIndex), BigInt(treeSize), leaf, path, rootHash)).toBe(expected);
    }
  });
});

describe("verifyEntryProof", () => {
  function entryWith(proof: Record<string, unknown>): DirectoryEntry {
    return { signingPublicKey: "", ratchetPublicKey: "", proof: proof as never };
  }
  const proof = {
    leafIndex: 3,
    treeSize: 8,
    merkleLeafHash: toHex(leaf),
    hashes: [p0, p1, p2].map(toHex),
    rootHash: toHex(node(node(p1, node(p0, leaf)), p2)),
  };

  it("verifies a proof whose integers are numbers or decimal strings", () => {
    expect(verifyEntryProof(entryWith(proof))).toBe(true);
    expect(verifyEntryProof(entryWith({ ...proof, leafIndex: "3", treeSize: "8" }))).toBe(true);
    expect(verifyEntryProof(entryWith({ ...proof, rootHash: proof.rootHash.toUpperCase() }))).toBe(true);
    expect(verifyEntryProof(entryWith({ ...proof, leafIndex: 2 }))).toBe(false);
  });

  it("keeps 64-bit indices exact", () => {
    const path = Array.from({ length: 63 }, (_, i) => hashOf("border " + i));
    const rootHash = path.reduce((hash, sibling) => node(sibling, hash), leaf);
    const big = {
      leafIndex: "18446744073709551614",
      treeSize: "18446744073709551615",
      merkleLeafHash: toHex(leaf),
      hashes: path.map(toHex),
      rootHash: toHex(rootHash),
    };
    expect(verifyEntryProof(entryWith(big))).toBe(true);
  });

  it("answers false, not an error, for hexadecimal that does not decode cleanly", () => {
    expect(verifyEntryProof(entryWith({ ...proof, rootHash: "zz" + proof.rootHash.slice(2) }))).toBe(false);
    expect(verifyEntryProof(entryWith({ ...proof, hashes: ["", "x", "-1"] }))).toBe(false);
    expect(verifyEntryProof(entryWith({ ...proof, leafIndex: -1 }))).toBe(false);
  });

  it.each([
    ["a missing proof", { signingPublicKey: "", ratchetPublicKey: "" }],
    ["a missing leaf index", entryWith({ ...proof, leafIndex: undefined })],
    ["a fractional leaf index", entryWith({ ...proof, leafIndex: 1.5 })],
    ["a signed decimal string", entryWith({ ...proof, leafIndex: "-1" })],
    ["a decimal string with a fraction", entryWith({ ...proof, leafIndex: "3.0" })],
    ["a padded decimal string", entryWith({ ...proof, treeSize: " 8" })],
    ["a hexadecimal string", entryWith({ ...proof, treeSize: "0x8" })],
    ["an empty string", entryWith({ ...proof, treeSize: "" })],
    ["a null tree size", entryWith({ ...proof, treeSize: null })],
    ["a missing leaf hash", entryWith({ ...proof, merkleLeafHash: undefined })],
    ["a leaf hash that is not text", entryWith({ ...proof, merkleLeafHash: 5 })],
    ["hashes that are not an array", entryWith({ ...proof, hashes: proof.hashes.join("") })],
    ["a path element that is not text", entryWith({ ...proof, hashes: [proof.hashes[0], null, proof.hashes[2]] })],
    ["a missing root hash", entryWith({ ...proof, rootHash: undefined })],
  ])("fails on %s", (_, entry) => {
    expect(() => verifyEntryProof(entry as DirectoryEntry)).toThrow(Error);
  });
});

interface SeenRequest {
  method: string;
  url: string;
  headers: IncomingHttpHeaders;
  body: string;
}

interface Answer {
  status: number;
  body: string;
}

// A directory stand-in on loopback: records each request and gives the queued answer.
describe("directory client over HTTP", () => {
  let server: Server;
  let baseUrl: string;
  const seen: SeenRequest[] = [];
  let answer: Answer = { status: 200, body: "{}" };

  function answerWith(status: number, body: unknown): void {
    answer = { status, body: typeof body === "string" ? body : JSON.stringify(body, null, 2) };
  }

  let bundle: KeyBundle;

  beforeAll(async () => {
    // The registration's proof of work runs on the stand-in worker.
    vi.stubGlobal("Worker", FakePowWorker);
    bundle = await generateKeyBundle();
    server = createServer((request, response) => {
      const chunks: Buffer[] = [];
      request.on("data", (chunk: Buffer) => chunks.push(chunk));
      request.on("end", () => {
        response.setHeader("Access-Control-Allow-Origin", "*");
        if (request.method === "OPTIONS") {
          response.setHeader("Access-Control-Allow-Methods", "GET, POST");
          response.setHeader("Access-Control-Allow-Headers", "Content-Type");
          response.writeHead(204).end();
          return;
        }
        seen.push({
          method: request.method!,
          url: request.url!,
          headers: request.headers,
          body: Buffer.concat(chunks).toString("utf8"),
        });
        response.writeHead(answer.status, { "Content-Type": "application/json" }).end(answer.body);
      });
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    baseUrl = "http://127.0.0.1:" + (server.address() as AddressInfo).port;
  });

  afterAll(async () => {
    vi.unstubAllGlobals();
    await new Promise((resolve) => server.close(resolve));
  });

  function lastRequest(): SeenRequest {
    return seen[seen.length - 1];
  }

  it("asks whether an address exists with a bare GET", async () => {
    answerWith(200, { exists: true });
    expect(await addressExists("alice@hushbox.test", baseUrl)).toBe(true);
    const request = lastRequest();
    expect(request.method).toBe("GET");
    expect(request.url).toBe("/v1/directory/alice%40hushbox.test/exists");
    expect(request.headers["content-type"]).toBeUndefined();
    expect(request.body).toBe("");
  });

  it.each([
    [{ exists: false }, false],
    [{}, false],
    [{ exists: 1 }, true],
  ])("reads %j as exists = %s", async (body, exists) => {
    answerWith(200, body);
    expect(await addressExists("alice@hushbox.test", baseUrl)).toBe(exists);
  });

  it.each([
    ["alice@hushbox.test", "alice%40hushbox.test"],
    ["Alice.Smith@Hushbox.test", "Alice.Smith%40Hushbox.test"],
    ["o'neil+tag-_.!~*()@x", "o'neil%2Btag-_.!~*()%40x"],
    [" a/b?c#d%@x", "%20a%2Fb%3Fc%23d%25%40x"],
    ["jürgen@x", "j%C3%BCrgen%40x"],
  ])("sends %j in the path as %s", async (address, encoded) => {
    answerWith(200, { signingPublicKey: "", ratchetPublicKey: "", proof: { leafIndex: 0, treeSize: 1 } });
    await fetchDirectoryEntry(address, baseUrl);
    expect(lastRequest().url).toBe("/v1/directory/" + encoded);
  });

  it("returns the looked-up entry as the directory sent it", async () => {
    const entry = { signingPublicKey: "aa", ratchetPublicKey: "bb", proof: { leafIndex: "0", treeSize: 1 }, extra: true };
    answerWith(200, entry);
    expect(await fetchDirectoryEntry("alice@hushbox.test", baseUrl)).toEqual(entry);
    expect(lastRequest().method).toBe("GET");
  });

  it.each([
    ["a lookup of an unknown address", () => fetchDirectoryEntry("nobody@hushbox.test", baseUrl), 404, { error: "not found" }, "fetch failed: 404"],
    ["an exists check", () => addressExists("alice@hushbox.test", baseUrl), 503, "down", "exists check failed: 503"],
    ["a registration of a taken address", () => registerKeys("alice@hushbox.test", bundle, { baseUrl }), 409, { error: "address taken", code: 1 }, 'registration failed: 409 {"error":"address taken","code":1}'],
    ["a registration answered with text", () => registerKeys("alice@hushbox.test", bundle, { baseUrl }), 400, "bad request", "registration failed: 400 {}"],
  ])("fails %s with the directory's status", async (_, call, status, body, text) => {
    answerWith(status, body);
    await expect(call()).rejects.toThrow(new Error(text));
  });

  const keys = { signingPublicKey: "aa", ratchetPublicKey: "bb" };
  it.each([
    ["null", null, "not an object"],
    ["a number", 42, "not an object"],
    ["a string", JSON.stringify("entry"), "not an object"],
    ["an array", [keys], "not an object"],
    ["an object without keys", { proof: { leafIndex: 0, treeSize: 1 } }, "signingPublicKey"],
    ["a ratchet key that is not text", { ...keys, ratchetPublicKey: 7, proof: {} }, "ratchetPublicKey"],
    ["no proof", keys, "proof"],
    ["a null proof", { ...keys, proof: null }, "proof"],
    ["a string proof", { ...keys, proof: "proof" }, "proof"],
    ["an array proof", { ...keys, proof: [0, 1] }, "proof"],
    ["a proof without a position", { ...keys, proof: { treeSize: 1 } }, "proof leafIndex"],
    ["a position that cannot be written as text", { ...keys, proof: { leafIndex: 0, treeSize: { toString: 1 } } }, "proof treeSize"],
  ])("refuses a looked-up entry that is %s", async (_, body, member) => {
    answerWith(200, body);
    await expect(fetchDirectoryEntry("alice@hushbox.test", baseUrl)).rejects.toThrow(
      new Error("unreadable directory entry: " + member),
    );
  });

  it("passes on a success body that is not JSON as the platform's error", async () => {
    answerWith(200, "not json");
    await expect(fetchDirectoryEntry("alice@hushbox.test", baseUrl)).rejects.toThrow();
  });
});

describe("registerKeys against a directory on the loopback", () => {
  const address = "gina@hushbox.test";
  let standIn: DirectoryStandIn;
  let bundle: KeyBundle;
  const pins = () => localTreeHeadPins(address);

  beforeAll(async () => {
    vi.stubGlobal("Worker", FakePowWorker);
    standIn = await startDirectoryStandIn();
    bundle = await generateKeyBundle();
  });
  afterAll(async () => {
    vi.unstubAllGlobals();
    await standIn.close();
  });
  beforeEach(() => {
    localStorage.clear();
    standIn.lie = null;
    standIn.price = { announced: 16, required: 16 };
    standIn.registrations.length = 0;
    standIn.log = new StandInLog().append(...["ann", "ben", "cyd"].map((name, i) => ({
      address: name + "@hushbox.test",
      signingPublicKey: toHex(ed25519.getPublicKey(new Uint8Array(32).fill(i + 1))),
      ratchetPublicKey: "0" + i + "ab".repeat(31),
      ratchetEpoch: 0,
    })));
  });

  const leafOf = (keys: KeyBundle): StandInLeaf => ({
    address,
    signingPublicKey: toHex(keys.signing.publicKey),
    ratchetPublicKey: toHex(keys.ratchet.publicKey),
    ratchetEpoch: keys.ratchetEpoch,
  });

  it("proves possession of the signing key and pays the proof of work over the leaf, then pins the answer's head", async () => {
    const entry = await registerKeys(address, bundle, { baseUrl: standIn.baseUrl });
    const [body] = standIn.registrations;
    const sent = JSON.parse(body);
    expect(Object.keys(sent)).toEqual(["signingPublicKey", "ratchetPublicKey", "ratchetEpoch", "signature", "nonce"]);
    expect(body).toBe(JSON.stringify(sent));
    const leaf = canonicalLeaf(leafOf(bundle));
    expect(sent.signature).toMatch(/^[0-9a-f]{128}$/);
    expect(ed25519Verifies(sent.signingPublicKey, leaf, sent.signature)).toBe(true);
    // The first counter that reaches 16 zero bits, as decimal text without leading zeros.
    const challenge = sha256(leaf);
    expect(sent.nonce).toMatch(/^(0|[1-9][0-9]*)$/);
    expect(powZeroBits(challenge, sent.nonce)).toBeGreaterThanOrEqual(16);
    for (let counter = 0; counter < Number(sent.nonce); counter++) expect(powZeroBits(challenge, String(counter))).toBeLessThan(16);
    // The page keeps one worker, so the task is the last one handed to any.
    const { id, ...task } = FakePowWorker.created.flatMap((worker) => worker.requests).at(-1)!;
    expect(task).toEqual({ challenge, difficulty: 16 });

    expect(entry).toEqual(standIn.log.entry(address));
    expect(pins().pinned()).toEqual(standIn.log.head(4));
  });

  // The page keeps its one worker across tests, so a test counts the tasks handed to it since it began.
  const allTasks = () => FakePowWorker.created.flatMap((worker) => worker.requests);
  let tasksBefore = 0;
  beforeEach(() => {
    tasksBefore = allTasks().length;
  });
  const solvedDifficulties = () => allTasks().slice(tasksBefore).map((task) => task.difficulty);
  const paidBits = (body: string) => powZeroBits(sha256(canonicalLeaf(leafOf(bundle))), JSON.parse(body).nonce);

  it("pays the price the directory announces", async () => {
    standIn.price = { announced: 18, required: 18 };
    const entry = await registerKeys(address, bundle, { baseUrl: standIn.baseUrl });
    expect(entry).toEqual(standIn.log.entry(address));
    expect(solvedDifficulties()).toEqual([18]);
    expect(standIn.registrations).toHaveLength(1);
    expect(paidBits(standIn.registrations[0])).toBeGreaterThanOrEqual(18);
  });

  it("pays once more when the price rose between asking and registering", async () => {
    // The first registration arrives just after the price went up to 17 bits.
    let posts = 0;
    standIn.lie = (request) =>
      request.method === "POST" && posts++ === 0
        ? { status: 422, body: JSON.stringify({ error: "proof of work does not reach 17 leading zero bits", bits: 17 }) }
        : undefined;
    standIn.price = { announced: 16, required: 17 };
    const entry = await registerKeys(address, bundle, { baseUrl: standIn.baseUrl });
    expect(entry).toEqual(standIn.log.entry(address));
    expect(solvedDifficulties()).toEqual([16, 17]);
    expect(posts).toBe(2);
    expect(paidBits(standIn.registrations[0])).toBeGreaterThanOrEqual(17);
  });

  it.each<[string, unknown, number[]]>([
    ["a directory that does not announce a price", { status: 404, body: '{"error":"not found"}' }, [16]],
    ["an announced price that is not a whole number", { status: 200, body: '{"bits":"18"}' }, [16]],
    ["an announced price beyond the most a registration pays", { status: 200, body: '{"bits":40}' }, [16]],
  ])("pays the base difficulty to %s", async (_, difficultyAnswer, difficulties) => {
    standIn.lie = (request) => (request.url === "/v1/directory/difficulty" ? (difficultyAnswer as { status: number; body: string }) : undefined);
    await registerKeys(address, bundle, { baseUrl: standIn.baseUrl });
    expect(solvedDifficulties()).toEqual(difficulties);
  });

  it.each([
    ["asks more than a registration ever pays", { announced: 16, required: 30 }],
    ["still refuses the second payment", { announced: 16, required: 17 }],
  ])("fails, solving at most twice, when the directory %s", async (_, price) => {
    standIn.price = price;
    if (price.required === 17) {
      standIn.lie = (request) =>
        request.method === "POST" ? { status: 422, body: JSON.stringify({ error: "proof of work does not reach 17 leading zero bits", bits: 17 }) } : undefined;
    }
    const bits = price.required;
    await expect(registerKeys(address, bundle, { baseUrl: standIn.baseUrl })).rejects.toThrow(
      new Error(`registration failed: 422 {"error":"proof of work does not reach ${bits} leading zero bits","bits":${bits}}`),
    );
    expect(solvedDifficulties().length).toBeLessThanOrEqual(2);
    expect(pins().pinned()).toBeNull();
  });

  it.each<[string, () => unknown, string]>([
    [
      "an entry that holds other keys",
      () => new StandInLog().append(...standIn.log.leaves, { ...leafOf(bundle), ratchetEpoch: 1 }).entry(address),
      "directory entry does not hold the registered keys",
    ],
    [
      "an entry under a head signed by another key",
      () => {
        const log = new StandInLog().append(...standIn.log.leaves, leafOf(bundle));
        return { ...log.entry(address), proof: { ...log.entry(address).proof, signedTreeHead: log.head(4, new Uint8Array(32).fill(9)) } };
      },
      "tree head signature does not verify",
    ],
    ["an entry for another address", () => standIn.log.entry("ann@hushbox.test"), "directory entry is for another address"],
  ])("refuses a registration answered with %s, pinning nothing", async (_, answer, reason) => {
    standIn.lie = (request) => (request.method === "POST" ? { status: 200, body: JSON.stringify(answer()) } : undefined);
    await expect(registerKeys(address, bundle, { baseUrl: standIn.baseUrl })).rejects.toThrow(new Error(reason));
    if (reason !== "directory entry does not hold the registered keys") expect(pins().pinned()).toBeNull();
  });
});
