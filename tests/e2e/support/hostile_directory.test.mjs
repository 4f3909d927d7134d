// The stand-in directory answers as the reference directory does (the same
// requests go to both and the answers must match byte for byte, timestamps and
// signatures aside), and its lies are well-formed: forked views and replaced
// entries come with valid proofs and signed heads.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { createHash, createPublicKey, generateKeyPairSync, sign, verify } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { request } from "node:http";
import { connect } from "node:net";
import { once } from "node:events";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { ownerSigned, startHostileDirectory } from "./hostile_directory.mjs";
import { socketOwner } from "./socket_owner.mjs";

const DOMAIN = "hushbox.test";
const BUILD_DIR = process.env.HUSHBOX_BUILD_DIR;
const MAKE_CERTS = new URL("../../../tools/devstack/make-certs.sh", import.meta.url).pathname;

const sha256 = (...parts) => createHash("sha256").update(Buffer.concat(parts)).digest();
const rawPublicKey = (key) => Buffer.from(key.export({ format: "jwk" }).x, "base64url");
const directoryKey = generateKeyPairSync("ed25519");
const signingKeyPem = directoryKey.privateKey.export({ format: "pem", type: "pkcs8" });

function identity() {
  const signing = generateKeyPairSync("ed25519");
  return {
    secret: signing.privateKey,
    signingPublicKey: rawPublicKey(signing.publicKey).toString("hex"),
    ratchetPublicKey: rawPublicKey(generateKeyPairSync("x25519").publicKey).toString("hex"),
  };
}

const leafText = (address, { signingPublicKey, ratchetPublicKey }, epoch = 0) =>
  `{"address":"${address}","signingPublicKey":"${signingPublicKey}","ratchetPublicKey":"${ratchetPublicKey}","ratchetEpoch":${epoch}}`;
// The logged leaf: the owner's signature of leafText as its last member.
const signedLeafText = (entry) => leafText(entry.address, entry, entry.ratchetEpoch).slice(0, -1) + `,"signature":"${entry.signature}"}`;
const ownerSignatureVerifies = (entry) =>
  verify(
    null,
    Buffer.from(leafText(entry.address, entry, entry.ratchetEpoch)),
    createPublicKey({ key: { kty: "OKP", crv: "Ed25519", x: Buffer.from(entry.signingPublicKey, "hex").toString("base64url") }, format: "jwk" }),
    Buffer.from(entry.signature, "hex"),
  );

// The first nonce whose work reaches (or, with reaching false, misses) 16 leading zero bits.
function nonceFor(leaf, reaching = true) {
  const digest = sha256(Buffer.from(leaf));
  for (let nonce = 0; ; nonce++) {
    if ((sha256(digest, Buffer.from(String(nonce))).readUInt16BE(0) === 0) === reaching) return String(nonce);
  }
}

// A registration body; `replace` swaps members (undefined drops one), `text` edits the JSON text.
function registration(address, who, { replace = {}, signedEpoch = 0, text = (json) => json, reaching = true } = {}) {
  const leaf = leafText(address, who, signedEpoch);
  const body = {
    signingPublicKey: who.signingPublicKey,
    ratchetPublicKey: who.ratchetPublicKey,
    ratchetEpoch: 0,
    signature: sign(null, Buffer.from(leaf), who.secret).toString("hex"),
    nonce: nonceFor(leafText(address, who), reaching),
    ...replace,
  };
  return text(JSON.stringify(body));
}

function exchange(port, method, path, body) {
  return new Promise((resolve, reject) => {
    const headers = body === undefined ? {} : { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) };
    const sent = request({ host: "127.0.0.1", port, method, path, headers, agent: false }, (response) => {
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("end", () => resolve({ status: response.statusCode, text: Buffer.concat(chunks).toString() }));
    });
    sent.on("error", reject);
    sent.end(body);
  });
}

function u64(value) {
  const out = Buffer.alloc(8);
  out.writeBigUInt64BE(BigInt(value));
  return out;
}

function headVerifies({ treeSize, rootHash, timestamp, signature }) {
  const bytes = Buffer.concat([Buffer.from("hushbox tree head v1"), u64(treeSize), Buffer.from(rootHash, "hex"), u64(timestamp)]);
  return verify(null, bytes, directoryKey.publicKey, Buffer.from(signature, "hex"));
}

// Every signed head in an answer must verify under the directory's key; its
// timestamp and signature are then set aside, as the two services sign at different times.
// Its checkpoint note has no time in it, so it stays to be compared byte for byte.
function withoutSignatures(text) {
  return text.replace(
    /\{"treeSize":(\d+),"rootHash":"([0-9a-f]{64})","timestamp":(\d+),"signature":"([0-9a-f]{128})","checkpoint":("[^"]*")\}/g,
    (_, treeSize, rootHash, timestamp, signature, checkpoint) => {
      assert.ok(headVerifies({ treeSize, rootHash, timestamp, signature }), "head signature verifies");
      return `{"treeSize":${treeSize},"rootHash":"${rootHash}","timestamp":T,"signature":S,"checkpoint":${checkpoint}}`;
    },
  );
}

// The reference directory with its plain listener (the one an onion service forwards to).
async function startReferenceDirectory(folder) {
  execFileSync(MAKE_CERTS, [join(folder, "certs")]);
  writeFileSync(join(folder, "signing.pem"), signingKeyPem, { mode: 0o600 });
  const ready = join(folder, "ready");
  const child = spawn(
    join(BUILD_DIR, "services", "hushbox-directory"),
    ["--data-dir", join(folder, "data"), "--mail-domain", DOMAIN, "--tls-cert", join(folder, "certs", "server.crt"),
     "--tls-key", join(folder, "certs", "server.key"), "--signing-key", join(folder, "signing.pem"),
     "--batch-interval-ms", "20", "--onion-port", "0", "--ready-file", ready],
    { stdio: ["ignore", "ignore", "inherit"] },
  );
  for (;;) {
    assert.equal(child.exitCode, null, "reference directory ended early");
    try {
      const ports = readFileSync(ready, "utf8").trim().split("\n");
      return { child, port: Number(ports[1]) };
    } catch {
      await sleep(20);
    }
  }
}

const ANSWERS = [
  "200",
  "request body too large",
  `address must be a local part of 3 to 63 characters from a-z, 0-9, '.' and '-', starting and ending with a letter or digit, then '@${DOMAIN}'`,
  "body is not JSON",
  "body is not a JSON object",
  "signingPublicKey must be 64 lower-case hexadecimal digits",
  "ratchetPublicKey must be 64 lower-case hexadecimal digits",
  "ratchetEpoch must be a whole number from 0 to 9007199254740991",
  "signature must be 128 lower-case hexadecimal digits",
  "nonce must be decimal digits without sign or leading zeros",
  "signingPublicKey is not an Ed25519 point",
  "signingPublicKey is a point of small order",
  "ratchetPublicKey is an X25519 key of low order",
  "signature is not signingPublicKey's signature of the entry",
  "proof of work does not reach 16 leading zero bits",
  "address is already claimed",
  "address is not in the directory",
  "not found",
  "from and to must be tree sizes with 0 < from <= to <= 6",
];

test("an honest view answers every request exactly as the reference directory", async () => {
  assert.ok(BUILD_DIR, "HUSHBOX_BUILD_DIR names the build with hushbox-directory");
  const folder = mkdtempSync(join(tmpdir(), "hostile-dir-"));
  const standIn = await startHostileDirectory({ port: 0, signingKeyPem, mailDomain: DOMAIN });
  let reference;
  try {
    reference = await startReferenceDirectory(folder);
    const [alice, bob, mallory] = [identity(), identity(), identity()];
    const path = (address, suffix = "") => "/v1/directory/" + encodeURIComponent(address) + suffix;
    const aliceAddress = "alice@" + DOMAIN;
    const zeros = "00".repeat(32);
    const steps = [
      ["GET", "/v1/directory/tree"],
      ["GET", path(aliceAddress, "/exists")],
      ["GET", "/v1/directory/consistency?from=1&to=1"],
      ...[["alice", alice], ["bob.b", identity()], ["carol-c", identity()], ["dave", identity()], ["erin", identity()]].map(
        ([name, who]) => ["POST", path(`${name}@${DOMAIN}`), registration(`${name}@${DOMAIN}`, who)],
      ),
      // The reference parser skips a byte order mark.
      ["POST", path("bob@" + DOMAIN), "\uFEFF" + registration("bob@" + DOMAIN, bob)],
    ];
    const refusals = [
      // [path, body]: every check of a registration, in order
      [path("a@" + DOMAIN), "{}"],
      [path("Alice@" + DOMAIN), "{}"],
      [path("alice@other.test"), "{}"],
      [path("-alice@" + DOMAIN), "{}"],
      [path("b".repeat(64) + "@" + DOMAIN), "{}"],
      [path("bob@" + DOMAIN), "{\"signingPublicKey\":"],
      [path("bob@" + DOMAIN), "[]"],
      [path("bob@" + DOMAIN), registration("bob@" + DOMAIN, bob, { replace: { signingPublicKey: bob.signingPublicKey.toUpperCase() } })],
      [path("bob@" + DOMAIN), registration("bob@" + DOMAIN, bob, { replace: { ratchetPublicKey: undefined } })],
      [path("bob@" + DOMAIN), registration("bob@" + DOMAIN, bob, { replace: { ratchetEpoch: -1 } })],
      [path("bob@" + DOMAIN), registration("bob@" + DOMAIN, bob, { replace: { ratchetEpoch: 2 ** 53 } })],
      [path("bob@" + DOMAIN), registration("bob@" + DOMAIN, bob, { text: (json) => json.replace('"ratchetEpoch":0', '"ratchetEpoch":0.0') })],
      [path("bob@" + DOMAIN), registration("bob@" + DOMAIN, bob, { text: (json) => json.replace('"ratchetEpoch":0', '"ratchetEpoch":0e0') })],
      [path("bob@" + DOMAIN), registration("bob@" + DOMAIN, bob, { text: (json) => json.replace('"ratchetEpoch":0', '"ratchetEpoch":-0') })],
      [path("bob@" + DOMAIN), registration("bob@" + DOMAIN, bob, { replace: { signature: "ab" } })],
      [path("bob@" + DOMAIN), registration("bob@" + DOMAIN, bob, { replace: { nonce: "007" } })],
      [path("bob@" + DOMAIN), registration("bob@" + DOMAIN, bob, { replace: { nonce: 7 } })],
      [path("bob@" + DOMAIN), registration("bob@" + DOMAIN, bob, { replace: { signingPublicKey: "ed" + "ff".repeat(30) + "7f" } })],
      [path("bob@" + DOMAIN), registration("bob@" + DOMAIN, bob, { replace: { signingPublicKey: "02" + "00".repeat(31) } })],
      [path("bob@" + DOMAIN), registration("bob@" + DOMAIN, bob, { replace: { signingPublicKey: "01" + "00".repeat(30) + "80" } })],
      [path("bob@" + DOMAIN), registration("bob@" + DOMAIN, bob, { replace: { signingPublicKey: "01" + "00".repeat(31) } })],
      [path("bob@" + DOMAIN), registration("bob@" + DOMAIN, bob, { replace: { signingPublicKey: "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa" } })],
      [path("bob@" + DOMAIN), registration("bob@" + DOMAIN, bob, { replace: { ratchetPublicKey: zeros } })],
      [path("bob@" + DOMAIN), registration("bob@" + DOMAIN, bob, { replace: { ratchetPublicKey: "ed" + "ff".repeat(30) + "7f" } })],
      [path("bob@" + DOMAIN), registration("bob@" + DOMAIN, bob, { replace: { ratchetPublicKey: "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f11d7" } })],
      [path("bob@" + DOMAIN), registration("bob@" + DOMAIN, bob, { signedEpoch: 1 })],
      [path("bob@" + DOMAIN), registration("bob@" + DOMAIN, bob, { reaching: false })],
      [path(aliceAddress), registration(aliceAddress, mallory)],
      [path("bob@" + DOMAIN), "x".repeat(4097)],
    ].map(([target, body]) => ["POST", target, body]);
    const lookups = [
      ...["alice", "bob", "bob.b", "carol-c", "dave", "erin", "nobody"].map((name) => ["GET", path(`${name}@${DOMAIN}`)]),
      ["GET", path(aliceAddress, "/exists")],
      ["GET", "/v1/directory/%u0061lice%40hushbox.test"],
      ["GET", "/v1/directory/alice%2540hushbox.test"],
      ["GET", "/v1/directory/a%2Fb%40hushbox.test"],
      ["GET", "/v1/directory/exists"],
      ["GET", "/v1/directory/tree"],
      ["POST", "/v1/directory/tree", "{}"],
      ["POST", path(aliceAddress, "/exists"), "{}"],
      ["PUT", path(aliceAddress), "{}"],
      ["GET", "/v1/directory/"],
      ["GET", "/elsewhere"],
    ];
    const sizes = ["0", "1", "2", "3", "4", "5", "6", "7", "01", "", "x", "18446744073709551617"];
    const consistency = sizes.flatMap((from) => sizes.map((to) => ["GET", `/v1/directory/consistency?from=${from}&to=${to}`]));
    consistency.push(["GET", "/v1/directory/consistency?to=3"], ["GET", "/v1/directory/consistency?from=2&to=4&from=1"]);

    const answered = new Set();
    for (const [method, target, body] of [...steps, ...refusals, ...lookups, ...consistency]) {
      const expected = await exchange(reference.port, method, target, body);
      const actual = await exchange(standIn.port, method, target, body);
      answered.add(expected.status === 200 ? "200" : JSON.parse(expected.text).error);
      assert.deepEqual(
        { status: actual.status, text: withoutSignatures(actual.text) },
        { status: expected.status, text: withoutSignatures(expected.text) },
        `${method} ${target}`,
      );
    }
    // The table reaches every answer but the rate limits, so no check goes untried.
    for (const error of ANSWERS) assert.ok(answered.has(error), `some answer is ${error}`);
  } finally {
    await standIn.close();
    if (reference) {
      reference.child.kill("SIGTERM");
      await new Promise((resolve) => reference.child.once("exit", resolve));
    }
    rmSync(folder, { recursive: true, force: true });
  }
});

const nodeHash = (left, right) => sha256(Buffer.of(0x01), left, right);

// The client's check of an entry: its own leaf, proven into the signed head's tree.
function entryVerifies(entry) {
  const { leafIndex, treeSize, merkleLeafHash, hashes, rootHash, signedTreeHead } = entry.proof;
  if (!ownerSignatureVerifies(entry)) return false;
  if (merkleLeafHash !== sha256(Buffer.of(0x00), Buffer.from(signedLeafText(entry))).toString("hex")) return false;
  if (treeSize !== signedTreeHead.treeSize || rootHash !== signedTreeHead.rootHash || !headVerifies(signedTreeHead)) return false;
  if (leafIndex >= treeSize) return false;
  const inner = (leafIndex ^ (treeSize - 1)).toString(2).replace(/^0+/, "").length;
  const border = (leafIndex >> inner).toString(2).replaceAll("0", "").length;
  if (hashes.length !== inner + border) return false;
  let hash = Buffer.from(merkleLeafHash, "hex");
  hashes.forEach((step, i) => {
    const other = Buffer.from(step, "hex");
    hash = i < inner && ((leafIndex >> i) & 1) === 0 ? nodeHash(hash, other) : nodeHash(other, hash);
  });
  return hash.toString("hex") === rootHash;
}

async function get(directory, target) {
  const { status, text } = await exchange(directory.port, "GET", target);
  return { status, body: JSON.parse(text) };
}

const entryPath = (address) => "/v1/directory/" + encodeURIComponent(address);

test("forked views show two signed histories and a replaced entry comes with a valid proof", async () => {
  const standIn = await startHostileDirectory({ port: 0, signingKeyPem, mailDomain: DOMAIN });
  try {
    const [alice, bob, carol, aliceAgain] = [identity(), identity(), identity(), identity()];
    const leaf = (name, who, ratchetEpoch = 0) =>
      ownerSigned(
        { address: `${name}@${DOMAIN}`, signingPublicKey: who.signingPublicKey, ratchetPublicKey: who.ratchetPublicKey, ratchetEpoch },
        who.secret,
      );
    assert.equal((await exchange(standIn.port, "POST", entryPath("alice@" + DOMAIN), registration("alice@" + DOMAIN, alice))).status, 200);
    const common = (await get(standIn, "/v1/directory/tree")).body;

    standIn.forkView("split");
    assert.ok(entryVerifies(standIn.appendEntry(leaf("bob", bob), "split")));
    assert.ok(entryVerifies(standIn.appendEntry(leaf("carol", carol))));
    const main = await get(standIn, "/v1/directory/tree");
    const mainCarol = await get(standIn, entryPath("carol@" + DOMAIN));
    standIn.show("split");
    const split = await get(standIn, "/v1/directory/tree");
    const splitBob = await get(standIn, entryPath("bob@" + DOMAIN));
    assert.equal(main.body.treeSize, 2);
    assert.equal(split.body.treeSize, 2);
    assert.notEqual(main.body.rootHash, split.body.rootHash);
    assert.ok(headVerifies(main.body) && headVerifies(split.body));
    assert.ok(entryVerifies(mainCarol.body) && entryVerifies(splitBob.body));
    assert.equal((await get(standIn, entryPath("carol@" + DOMAIN))).status, 404);
    // Both histories extend the head seen before the fork, each with its own proof.
    const splitProof = (await get(standIn, "/v1/directory/consistency?from=1&to=2")).body;
    standIn.show("main");
    const mainProof = (await get(standIn, "/v1/directory/consistency?from=1&to=2")).body;
    assert.deepEqual(splitProof.hashes, [splitBob.body.proof.merkleLeafHash]);
    assert.deepEqual(mainProof.hashes, [mainCarol.body.proof.merkleLeafHash]);
    assert.equal(nodeHash(Buffer.from(common.rootHash, "hex"), Buffer.from(mainProof.hashes[0], "hex")).toString("hex"), main.body.rootHash);
    assert.deepEqual(
      standIn.requests.slice(-5).map(({ view, method, path, status }) => [view, method, path, status]),
      [
        ["split", "GET", "/v1/directory/tree", 200],
        ["split", "GET", entryPath("bob@" + DOMAIN), 200],
        ["split", "GET", entryPath("carol@" + DOMAIN), 404],
        ["split", "GET", "/v1/directory/consistency?from=1&to=2", 200],
        ["main", "GET", "/v1/directory/consistency?from=1&to=2", 200],
      ],
    );

    // A later leaf of the same address is what lookups answer from then on.
    const replaced = standIn.appendEntry(leaf("alice", aliceAgain, 1));
    const lookup = await get(standIn, entryPath("alice@" + DOMAIN));
    assert.deepEqual(lookup.body, replaced);
    assert.equal(lookup.body.signingPublicKey, aliceAgain.signingPublicKey);
    assert.deepEqual([lookup.body.proof.leafIndex, lookup.body.proof.treeSize], [2, 3]);
    assert.ok(entryVerifies(lookup.body));
    assert.ok(lookup.body.proof.signedTreeHead.timestamp >= main.body.timestamp);
    const again = await exchange(standIn.port, "POST", entryPath("alice@" + DOMAIN), registration("alice@" + DOMAIN, identity()));
    assert.deepEqual(again, { status: 409, text: '{"error":"address is already claimed"}' });

    assert.throws(() => standIn.forkView("split"), /view split exists already/);
    assert.throws(() => standIn.show("elsewhere"), /no view named elsewhere/);
  } finally {
    await standIn.close();
  }
});

test("each connection names the process at its other end, and close ends open ones too", { timeout: 60_000 }, async () => {
  const standIn = await startHostileDirectory({ port: 0, signingKeyPem, mailDomain: DOMAIN });
  let halfSent;
  try {
    await exchange(standIn.port, "GET", "/v1/directory/tree");
    const child = spawn(process.execPath, ["-e", `fetch("http://127.0.0.1:${standIn.port}/v1/directory/tree").then((r) => r.text())`]);
    assert.equal(await new Promise((resolve) => child.once("exit", resolve)), 0);
    assert.deepEqual(standIn.connections.map(({ ownerPid }) => ownerPid), [process.pid, child.pid]);
    assert.equal(socketOwner(standIn.port, 1), null);
    // A request still arriving would keep a plain server.close() waiting for ever.
    halfSent = connect(standIn.port, "127.0.0.1");
    halfSent.on("error", () => {}); // the cut may come as a reset, which is fine
    await once(halfSent, "connect");
    halfSent.write("GET /v1/directory/tree HTTP/1.1\r\n");
    while (standIn.connections.length < 3) await sleep(10);
  } finally {
    await standIn.close();
  }
  await new Promise((resolve) => halfSent.once("close", resolve));
  await assert.rejects(exchange(standIn.port, "GET", "/v1/directory/tree"), { code: "ECONNREFUSED" });
});
