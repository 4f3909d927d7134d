// An independent reader of the directory's log, written from the public C2SP texts alone
// (signed-note, tlog-checkpoint, tlog-tiles) with node:crypto, sharing no code with the
// service: it verifies the served checkpoint's note signature, then mirrors the tiles and
// recomputes the checkpoint's root from the entries. Given a witness, it also requires that
// witness's cosignature (tlog-cosignature, cosignature/v1) on the note.
//
//   node verify_checkpoint.mjs BASE_URL CA_FILE ORIGIN PUBLIC_KEY_HEX [WITNESS_NAME WITNESS_KEY_HEX]
//
// Exits 0 when everything verifies; otherwise prints what failed and exits 1.
import { createHash, createPublicKey, verify } from "node:crypto";
import { readFileSync } from "node:fs";
import https from "node:https";

const [baseUrl, caFile, origin, publicKeyHex, witnessName, witnessKeyHex] = process.argv.slice(2);
const ca = readFileSync(caFile);
const TILE_WIDTH = 256;
const MAX_ANSWER_BYTES = 1 << 22;

function fail(text) {
  console.error(`checkpoint refused: ${text}`);
  process.exit(1);
}

function get(path) {
  return new Promise((resolve, reject) => {
    const request = https.get(new URL(path, baseUrl), { ca }, (response) => {
      const parts = [];
      let length = 0;
      response.on("data", (part) => {
        length += part.length;
        if (length > MAX_ANSWER_BYTES) request.destroy(new Error(`${path}: answer too large`));
        else parts.push(part);
      });
      response.on("end", () => {
        if (response.statusCode !== 200) reject(new Error(`${path}: status ${response.statusCode}`));
        else resolve(Buffer.concat(parts));
      });
    });
    request.on("error", reject);
  });
}

const sha256 = (...parts) => createHash("sha256").update(Buffer.concat(parts)).digest();

// signed-note, "Signatures": a key ID is SHA-256(name || 0x0A || type || key)[:4], the type
// being 0x01 for Ed25519 and 0x04 for a cosignature/v1 key (tlog-cosignature).
function keyId(name, publicKey, type = 0x01) {
  return sha256(Buffer.from(name, "utf8"), Buffer.from([0x0a, type]), publicKey).subarray(0, 4);
}

function ed25519Verifies(publicKey, message, signature) {
  // SubjectPublicKeyInfo of an Ed25519 key (RFC 8410) around the 32 raw bytes.
  const spki = Buffer.concat([Buffer.from("302a300506032b6570032100", "hex"), publicKey]);
  return verify(null, message, createPublicKey({ key: spki, format: "der", type: "spki" }), signature);
}

// signed-note, "Format": text, an empty line, signature lines "— name base64"; the text is
// what is signed, and ends with its own newline.
function openNote(note, name, publicKey) {
  if (!note.endsWith("\n")) fail("the note does not end with a newline");
  const split = note.lastIndexOf("\n\n");
  if (split < 0) fail("the note has no signature block");
  const text = note.slice(0, split + 1);
  const lines = note.slice(split + 2, -1).split("\n");
  const expectedId = keyId(name, publicKey);
  let verified = false;
  for (const line of lines) {
    const match = /^\u2014 (\S+) ([A-Za-z0-9+/]+={0,2})$/.exec(line);
    if (!match) fail(`malformed signature line: ${line}`);
    const blob = Buffer.from(match[2], "base64");
    if (match[1] !== name || blob.length !== 4 + 64 || !blob.subarray(0, 4).equals(expectedId)) continue;
    if (!ed25519Verifies(publicKey, Buffer.from(text, "utf8"), blob.subarray(4))) fail("the log's signature does not verify");
    verified = true;
  }
  if (!verified) fail(`no signature by ${name} with key ID ${expectedId.toString("hex")}`);
  return text;
}

// tlog-cosignature, "Format": the line's blob is key ID || 8-byte big-endian time || signature,
// and the signed message is "cosignature/v1", "time <T>", then the note's text.
function requireCosignature(note, text, name, publicKey) {
  const expectedId = keyId(name, publicKey, 0x04);
  for (const line of note.slice(note.lastIndexOf("\n\n") + 2, -1).split("\n")) {
    const match = /^\u2014 (\S+) ([A-Za-z0-9+/]+={0,2})$/.exec(line);
    const blob = Buffer.from(match[2], "base64");
    if (match[1] !== name || blob.length !== 4 + 8 + 64 || !blob.subarray(0, 4).equals(expectedId)) continue;
    const message = `cosignature/v1\ntime ${blob.readBigUInt64BE(4)}\n${text}`;
    if (!ed25519Verifies(publicKey, Buffer.from(message, "utf8"), blob.subarray(12))) fail(`${name}'s cosignature does not verify`);
    return;
  }
  fail(`no cosignature by ${name} with key ID ${expectedId.toString("hex")}`);
}

// tlog-checkpoint, "Note text": origin, decimal size, Base64 root, then extension lines.
function readCheckpoint(text) {
  const [first, sizeLine, rootLine] = text.split("\n");
  if (first !== origin) fail(`origin is ${JSON.stringify(first)}, not ${JSON.stringify(origin)}`);
  if (!/^(0|[1-9][0-9]*)$/.test(sizeLine)) fail("malformed tree size");
  const root = Buffer.from(rootLine, "base64");
  if (root.length !== 32 || root.toString("base64") !== rootLine) fail("malformed root hash");
  return { size: Number(sizeLine), root };
}

// tlog-tiles: N as 3-digit groups, all but the last prefixed "x"; ".p/W" for a partial tile.
function tilePath(level, index, width) {
  let groups = [];
  do {
    groups.unshift(String(index % 1000).padStart(3, "0"));
    index = Math.floor(index / 1000);
  } while (index > 0);
  const n = groups.map((group, i) => (i + 1 < groups.length ? `x${group}` : group)).join("/");
  return `tile/${level}/${n}${width < TILE_WIDTH ? `.p/${width}` : ""}`;
}

// RFC 9162 section 2.1.1.
function merkleRoot(hashes) {
  if (hashes.length === 0) return sha256(Buffer.alloc(0));
  if (hashes.length === 1) return hashes[0];
  let split = 1;
  while (split * 2 < hashes.length) split *= 2;
  return sha256(Buffer.from([1]), merkleRoot(hashes.slice(0, split)), merkleRoot(hashes.slice(split)));
}

try {
  const publicKey = Buffer.from(publicKeyHex, "hex");
  if (publicKey.length !== 32) fail("the public key is not 32 bytes");
  const note = (await get("checkpoint")).toString("utf8");
  const text = openNote(note, origin, publicKey);
  const { size, root } = readCheckpoint(text);
  if (witnessName !== undefined) requireCosignature(note, text, witnessName, Buffer.from(witnessKeyHex ?? "", "hex"));

  const leafHashes = [];
  for (let index = 0; index * TILE_WIDTH < size; index++) {
    const width = Math.min(TILE_WIDTH, size - index * TILE_WIDTH);
    const hashes = await get(tilePath(0, index, width));
    const bundle = await get(tilePath("entries", index, width));
    if (hashes.length !== width * 32) fail(`${tilePath(0, index, width)} holds ${hashes.length} bytes`);
    let at = 0;
    for (let i = 0; i < width; i++) {
      if (at + 2 > bundle.length) fail(`${tilePath("entries", index, width)} ends early`);
      const length = bundle.readUInt16BE(at);
      const leaf = bundle.subarray(at + 2, at + 2 + length);
      at += 2 + length;
      const leafHash = sha256(Buffer.from([0]), leaf);
      if (!leafHash.equals(hashes.subarray(i * 32, i * 32 + 32))) fail(`entry ${index * TILE_WIDTH + i} differs from its tile`);
      leafHashes.push(leafHash);
    }
    if (at !== bundle.length) fail(`${tilePath("entries", index, width)} has bytes after its entries`);
  }
  if (!merkleRoot(leafHashes).equals(root)) fail("the entries do not rebuild the checkpoint's root");
  console.log(`verified ${origin} at size ${size}`);
} catch (error) {
  fail(error.message);
}
