// A stand-in for the key directory on a plain loopback port (the app reaches it
// through an onion service). Each view is a whole log with its own signed
// heads; every answer comes from the view now shown, so a test can show the
// app two histories (a fork) or a log whose newest leaf replaces its own entry.
// Given witnesses' keys, it cosigns every head in their names, as witnesses that
// take part in its lies would. Honest views answer exactly as the reference
// directory does.
import { createServer } from "node:http";
import { createHash, createPrivateKey, createPublicKey, sign, verify } from "node:crypto";
import { socketOwner } from "./socket_owner.mjs";

// What the reference directory's HTTP layer takes, and what its registration route takes.
const MAX_BODY_BYTES = 32768;
const MAX_REGISTRATION_BYTES = 4096;
const MAX_EPOCH = 2 ** 53 - 1;
const HEAD_LABEL = Buffer.from("hushbox tree head v1");
const ED25519_SPKI_PREFIX = Buffer.from("302a300506032b6570032100", "hex");

// ---- RFC 9162 Merkle tree over leaf hashes ----

const sha256 = (...parts) => createHash("sha256").update(Buffer.concat(parts)).digest();
const nodeHash = (left, right) => sha256(Buffer.of(0x01), left, right);

// The largest power of two strictly below count (count >= 2).
function splitPoint(count) {
  let k = 1;
  while (k * 2 < count) k *= 2;
  return k;
}

function subtreeHash(leaves, start, count) {
  if (count === 1) return leaves[start];
  const k = splitPoint(count);
  return nodeHash(subtreeHash(leaves, start, k), subtreeHash(leaves, start + k, count - k));
}

function rootHash(leaves) {
  return leaves.length === 0 ? sha256() : subtreeHash(leaves, 0, leaves.length);
}

function auditPath(leaves, index, start, count, out = []) {
  if (count <= 1) return out;
  const k = splitPoint(count);
  if (index < k) {
    auditPath(leaves, index, start, k, out);
    out.push(subtreeHash(leaves, start + k, count - k));
  } else {
    auditPath(leaves, index - k, start + k, count - k, out);
    out.push(subtreeHash(leaves, start, k));
  }
  return out;
}

function consistencyPath(leaves, older, start, count, whole, out = []) {
  if (older === count) {
    if (!whole) out.push(subtreeHash(leaves, start, count));
    return out;
  }
  const k = splitPoint(count);
  if (older <= k) {
    consistencyPath(leaves, older, start, k, whole, out);
    out.push(subtreeHash(leaves, start + k, count - k));
  } else {
    consistencyPath(leaves, older - k, start + k, count - k, false, out);
    out.push(subtreeHash(leaves, start, k));
  }
  return out;
}

// ---- Entries and registration checks ----

// What the owner signs and the proof of work covers: "dayKeys":true after the
// epoch for an identity that publishes day keys.
function unsignedLeafText({ address, signingPublicKey, ratchetPublicKey, ratchetEpoch, dayKeys }) {
  return (
    `{"address":"${address}","signingPublicKey":"${signingPublicKey}",` +
    `"ratchetPublicKey":"${ratchetPublicKey}","ratchetEpoch":${ratchetEpoch}` +
    (dayKeys === true ? `,"dayKeys":true}` : "}")
  );
}

function unsignedLeaf(entry) {
  return Buffer.from(unsignedLeafText(entry));
}

// The logged leaf: the unsigned one with the owner's signature last.
function canonicalLeaf(entry) {
  return Buffer.from(unsignedLeafText(entry).slice(0, -1) + `,"signature":"${entry.signature}"}`);
}

// The entry signed by its owner's Ed25519 private key (a node:crypto KeyObject).
export function ownerSigned(entry, privateKey) {
  return { ...entry, signature: sign(null, unsignedLeaf(entry), privateKey).toString("hex") };
}

function addressProblem(address, mailDomain) {
  const at = address.indexOf("@");
  const local = at < 0 ? "" : address.slice(0, at);
  if (/^[a-z0-9][a-z0-9.-]{1,61}[a-z0-9]$/.test(local) && address.slice(at + 1) === mailDomain) return null;
  return (
    "address must be a local part of 3 to 63 characters from a-z, 0-9, '.' and '-', " +
    `starting and ending with a letter or digit, then '@${mailDomain}'`
  );
}

const P = 2n ** 255n - 19n;

function modPow(base, exponent) {
  let result = 1n;
  base %= P;
  for (; exponent > 0n; exponent >>= 1n) {
    if (exponent & 1n) result = (result * base) % P;
    base = (base * base) % P;
  }
  return result;
}

const inverse = (value) => modPow(value, P - 2n);
const D = (P - ((121665n * inverse(121666n)) % P)) % P;

// The 255 low bits of a little-endian key.
function lowBits(key) {
  return BigInt("0x" + Buffer.from(key).reverse().toString("hex")) & ((1n << 255n) - 1n);
}

// RFC 8032 §5.1.3 decoding, canonical y required.
function decodesAsEd25519Point(key) {
  const y = lowBits(key);
  if (y >= P) return false;
  const y2 = (y * y) % P;
  const x2 = (((y2 - 1n + P) % P) * inverse((D * y2 + 1n) % P)) % P;
  if (x2 === 0n) return (key[31] & 0x80) === 0;
  return modPow(x2, (P - 1n) / 2n) === 1n;
}

const SMALL_ORDER_ED25519 = new Set([
  "0100000000000000000000000000000000000000000000000000000000000000",
  "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  "0000000000000000000000000000000000000000000000000000000000000000",
  "0000000000000000000000000000000000000000000000000000000000000080",
  "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
  "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
  "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
  "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
]);

const LOW_ORDER_X25519 = [
  0n,
  1n,
  P - 1n,
  lowBits(Buffer.from("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800", "hex")),
  lowBits(Buffer.from("5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157", "hex")),
];

function verifiesEd25519(publicKey, message, signature) {
  try {
    const key = createPublicKey({ key: Buffer.concat([ED25519_SPKI_PREFIX, publicKey]), format: "der", type: "spki" });
    return verify(null, message, key, signature);
  } catch {
    return false;
  }
}

// JSON.parse reads 1.0 and 1e2 as whole numbers; the directory's parser keeps
// them fractional and refuses them as epochs, so the member's own text decides.
function writtenAsInteger(json, member) {
  const tokens = json.match(/"(?:[^"\\]|\\.)*"|[{}[\]:,]|[^\s"{}[\]:,]+/g);
  let depth = 0;
  let text = null;
  tokens.forEach((token, i) => {
    if (token === "{" || token === "[") depth++;
    else if (token === "}" || token === "]") depth--;
    else if (depth === 1 && token[0] === '"' && tokens[i + 1] === ":" && JSON.parse(token) === member) {
      text = tokens[i + 2];
    }
  });
  return text !== null && /^-?\d+$/.test(text);
}

const isHex = (value, digits) => typeof value === "string" && value.length === digits && /^[0-9a-f]*$/.test(value);

// The entry, or [status, error text, further members] for a refused body.
function checkRegistration(address, bodyBytes) {
  let text;
  let body;
  try {
    text = new TextDecoder("utf-8", { fatal: true }).decode(bodyBytes);
    body = JSON.parse(text);
  } catch {
    return [400, "body is not JSON"];
  }
  if (typeof body !== "object" || body === null || Array.isArray(body)) return [400, "body is not a JSON object"];
  const { signingPublicKey, ratchetPublicKey, ratchetEpoch, signature, nonce, dayKeys } = body;
  if (!isHex(signingPublicKey, 64)) return [400, "signingPublicKey must be 64 lower-case hexadecimal digits"];
  if (!isHex(ratchetPublicKey, 64)) return [400, "ratchetPublicKey must be 64 lower-case hexadecimal digits"];
  if (!Number.isInteger(ratchetEpoch) || ratchetEpoch < 0 || ratchetEpoch > MAX_EPOCH || !writtenAsInteger(text, "ratchetEpoch")) {
    return [400, "ratchetEpoch must be a whole number from 0 to 9007199254740991"];
  }
  if (!isHex(signature, 128)) return [400, "signature must be 128 lower-case hexadecimal digits"];
  if (dayKeys !== undefined && dayKeys !== true) return [400, "dayKeys must be true when present"];
  if (typeof nonce !== "string" || !/^(0|[1-9][0-9]{0,19})$/.test(nonce)) {
    return [400, "nonce must be decimal digits without sign or leading zeros"];
  }
  const signingKey = Buffer.from(signingPublicKey, "hex");
  if (!decodesAsEd25519Point(signingKey)) return [400, "signingPublicKey is not an Ed25519 point"];
  if (SMALL_ORDER_ED25519.has(signingPublicKey)) return [400, "signingPublicKey is a point of small order"];
  const u = lowBits(Buffer.from(ratchetPublicKey, "hex")) % P;
  if (LOW_ORDER_X25519.includes(u)) return [400, "ratchetPublicKey is an X25519 key of low order"];
  const entry = { address, signingPublicKey, ratchetPublicKey, ratchetEpoch: ratchetEpoch + 0, ...(dayKeys && { dayKeys }), signature };
  const leaf = unsignedLeaf(entry);
  if (!verifiesEd25519(signingKey, leaf, Buffer.from(signature, "hex"))) {
    return [400, "signature is not signingPublicKey's signature of the entry"];
  }
  if (sha256(sha256(leaf), Buffer.from(nonce)).readUInt16BE(0) !== 0) {
    return [422, "proof of work does not reach 16 leading zero bits", { bits: 16 }];
  }
  return entry;
}

// ---- Views and their signed heads ----

function u64(value) {
  const out = Buffer.alloc(8);
  out.writeBigUInt64BE(BigInt(value));
  return out;
}

// The path as the reference directory's HTTP layer decodes it, %uXXXX included.
function decodePath(path) {
  return path.replace(/%u([0-9a-fA-F]{4})|%([0-9a-fA-F]{2})/g, (_, wide, byte) =>
    String.fromCharCode(parseInt(wide ?? byte, 16)),
  );
}

// A tree size in a query: decimal digits, no sign, no leading zeros.
function treeSizeParameter(query, name) {
  const text = query.get(name);
  return text !== null && /^(0|[1-9][0-9]*)$/.test(text) ? BigInt(text) : null;
}

// The signed-note key ID: the first 4 bytes of SHA-256(key name ‖ 0x0A ‖ signature type ‖ public key).
function noteKeyId(name, type, privateKey) {
  const publicKey = Buffer.from(createPublicKey(privateKey).export({ format: "jwk" }).x, "base64url");
  return sha256(Buffer.from(`${name}\n`), Buffer.of(type), publicKey).subarray(0, 4);
}

// witnesses: [{ name, signingKeyPem }], each adding its cosignature line to the checkpoint of every
// head but the empty tree's, which the reference directory never has cosigned.
export async function startHostileDirectory({ port, signingKeyPem, mailDomain, witnesses = [] }) {
  const signingKey = createPrivateKey(signingKeyPem);
  const views = new Map();
  let shown = "main";
  // Day keys by address, then by day: shared by every view.
  const dayKeys = new Map();
  let lastTimestamp = 0;
  const requests = [];
  const connections = [];
  const sockets = new Set();

  // Its heads carry checkpoint notes as the reference's do: origin, size and Base64 root,
  // signed under the key name of the origin with the key ID of the signed-note rules.
  const origin = `${mailDomain}/directory`;
  const keyId = noteKeyId(origin, 0x01, signingKey);
  const cosigners = witnesses.map(({ name, signingKeyPem: pem }) => {
    const key = createPrivateKey(pem);
    return { name, key, keyId: noteKeyId(name, 0x04, key) };
  });
  // tlog-cosignature §Ed25519 signed message: "cosignature/v1", the time line, then the note's
  // text; the line carries key ID ‖ time (8 bytes, big-endian) ‖ signature.
  function cosignatureLine({ name, key, keyId: cosignerKeyId }, text, seconds) {
    const signature = sign(null, Buffer.from(`cosignature/v1\ntime ${seconds}\n${text}`), key);
    return `\u2014 ${name} ${Buffer.concat([cosignerKeyId, u64(seconds), signature]).toString("base64")}\n`;
  }
  function checkpointNote(treeSize, root, timestamp) {
    const text = `${origin}\n${treeSize}\n${root.toString("base64")}\n`;
    const signature = sign(null, Buffer.from(text), signingKey);
    const seconds = Math.floor(timestamp / 1000);
    const cosignatures = treeSize === 0 ? "" : cosigners.map((cosigner) => cosignatureLine(cosigner, text, seconds)).join("");
    return `${text}\n\u2014 ${origin} ${Buffer.concat([keyId, signature]).toString("base64")}\n${cosignatures}`;
  }

  // A new head whenever a view's leaves change; timestamps never go back.
  function signHead(view) {
    const leafHashes = view.leaves.map((leaf) => leaf.hash);
    const root = rootHash(leafHashes);
    const timestamp = Math.max(Date.now(), lastTimestamp);
    lastTimestamp = timestamp;
    const treeSize = leafHashes.length;
    const bytes = Buffer.concat([HEAD_LABEL, u64(treeSize), root, u64(timestamp)]);
    view.head = {
      treeSize,
      rootHash: root.toString("hex"),
      timestamp,
      signature: sign(null, bytes, signingKey).toString("hex"),
      checkpoint: checkpointNote(treeSize, root, timestamp),
    };
  }

  function viewNamed(name) {
    const view = views.get(name);
    if (!view) throw new Error(`no view named ${name}`);
    return view;
  }

  // Later leaves of an address replace earlier ones in lookups.
  function append(view, entry) {
    const { address, signingPublicKey, ratchetPublicKey, ratchetEpoch, dayKeys, signature } = entry;
    const leaf = { address, signingPublicKey, ratchetPublicKey, ratchetEpoch, ...(dayKeys === true && { dayKeys }), signature };
    view.leaves.push({ entry: leaf, hash: sha256(Buffer.of(0x00), canonicalLeaf(leaf)) });
    view.index.set(address, view.leaves.length - 1);
    signHead(view);
    return entryAnswer(view, view.leaves.length - 1);
  }

  function entryAnswer(view, leafIndex) {
    const leafHashes = view.leaves.map((leaf) => leaf.hash);
    return {
      ...view.leaves[leafIndex].entry,
      proof: {
        leafIndex,
        treeSize: view.head.treeSize,
        merkleLeafHash: leafHashes[leafIndex].toString("hex"),
        hashes: auditPath(leafHashes, leafIndex, 0, leafHashes.length).map((hash) => hash.toString("hex")),
        rootHash: view.head.rootHash,
        signedTreeHead: view.head,
      },
    };
  }

  // Uploads of registered addresses, kept per address and day; a lookup of a day gives the latest upload's key.
  function answerDayKeys(view, method, address, day, body) {
    if (!view.index.has(address)) return [404, { error: "address is not in the directory" }];
    if (day !== undefined) {
      if (method !== "GET") return [404, { error: "not found" }];
      const key = dayKeys.get(address)?.get(day);
      return key ? [200, key] : [404, { error: "no day key for this address and day" }];
    }
    if (method !== "PUT") return [404, { error: "not found" }];
    let keys;
    try {
      keys = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(body));
    } catch {
      return [400, { error: "body must be a JSON array of 1 to 32 day keys" }];
    }
    if (!Array.isArray(keys) || keys.length < 1 || keys.length > 32 || keys.some((key) => key?.address !== address || typeof key.day !== "string")) {
      return [400, { error: "body must be a JSON array of 1 to 32 day keys" }];
    }
    const held = dayKeys.get(address) ?? new Map();
    for (const key of keys) held.set(key.day, key);
    dayKeys.set(address, held);
    return [200, { stored: keys.length }];
  }

  // [status, body] for one whole request to one view.
  function answer(view, method, target, body) {
    const question = target.indexOf("?");
    const path = decodePath(question < 0 ? target : target.slice(0, question));
    const query = new URLSearchParams(question < 0 ? "" : target.slice(question + 1));
    const refuse = (status, error, further = {}) => [status, { error, ...further }];
    const reading = method === "GET" || method === "HEAD";
    if (reading && path === "/v1/directory/tree") return [200, view.head];
    // Its registrations come one at a time, so the price stays at the base difficulty.
    if (reading && path === "/v1/directory/difficulty") return [200, { bits: 16 }];
    if (reading && path === "/v1/directory/consistency") {
      const from = treeSizeParameter(query, "from");
      const to = treeSizeParameter(query, "to");
      const size = view.head.treeSize;
      if (from === null || to === null || from === 0n || from > to || to > BigInt(size)) {
        return refuse(400, `from and to must be tree sizes with 0 < from <= to <= ${size}`);
      }
      const leafHashes = view.leaves.slice(0, Number(to)).map((leaf) => leaf.hash);
      const hashes = from < to ? consistencyPath(leafHashes, Number(from), 0, Number(to), true) : [];
      return [200, { from: Number(from), to: Number(to), hashes: hashes.map((hash) => hash.toString("hex")) }];
    }
    // Day keys are not the log's: every view serves what their owners uploaded, as they came. The
    // applications check each key's signature against the entry they were shown.
    const dayKeyRoute = /^\/v1\/directory\/([^/]+?)\/day-keys(?:\/(\d{4}-\d{2}-\d{2}))?$/.exec(path);
    if (dayKeyRoute) return answerDayKeys(view, method, dayKeyRoute[1], dayKeyRoute[2], body);
    const route = /^\/v1\/directory\/([^/]+?)(\/exists)?$/.exec(path);
    if (!route || (route[2] && !reading) || !(reading || method === "POST")) return refuse(404, "not found");
    if (method === "POST" && body.length > MAX_REGISTRATION_BYTES) return refuse(413, "request body too large");
    const address = route[1];
    const problem = addressProblem(address, mailDomain);
    if (problem !== null) return refuse(400, problem);
    if (route[2]) return [200, { exists: view.index.has(address) }];
    if (reading) {
      if (!view.index.has(address)) return refuse(404, "address is not in the directory");
      return [200, entryAnswer(view, view.index.get(address))];
    }
    const checked = checkRegistration(address, body);
    if (Array.isArray(checked)) return refuse(...checked);
    if (view.index.has(address)) return refuse(409, "address is already claimed");
    return [200, append(view, checked)];
  }

  function respond(viewName, request, response, status, body, closeAfter = false) {
    requests.push({ view: viewName, method: request.method, path: request.url, status });
    const text = JSON.stringify(body);
    response.writeHead(status, {
      "Content-Type": "application/json",
      "Content-Length": Buffer.byteLength(text),
      ...(closeAfter ? { Connection: "close" } : {}),
    });
    response.end(text);
  }

  const server = createServer((request, response) => {
    const viewName = shown;
    const tooLarge = () => respond(viewName, request, response, 413, { error: "request body too large" }, true);
    if (Number(request.headers["content-length"] ?? 0) > MAX_BODY_BYTES) return tooLarge();
    const chunks = [];
    let length = 0;
    request.on("data", (chunk) => {
      length += chunk.length;
      if (length <= MAX_BODY_BYTES) chunks.push(chunk);
    });
    request.on("end", () => {
      if (length > MAX_BODY_BYTES) return tooLarge();
      const [status, body] = answer(viewNamed(viewName), request.method, request.url, Buffer.concat(chunks));
      respond(viewName, request, response, status, body);
    });
  });
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    connections.push({ remotePort: socket.remotePort, ownerPid: socketOwner(socket.remotePort, socket.localPort) });
  });

  views.set("main", { leaves: [], index: new Map(), head: null });
  signHead(views.get("main"));
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });

  return {
    port: server.address().port,
    requests,
    connections,
    close() {
      const closed = new Promise((resolve) => server.close(resolve));
      for (const socket of sockets) socket.destroy();
      return closed;
    },
    forkView(name) {
      if (views.has(name)) throw new Error(`view ${name} exists already`);
      const view = viewNamed(shown);
      views.set(name, { leaves: [...view.leaves], index: new Map(view.index), head: view.head });
    },
    show(name) {
      viewNamed(name);
      shown = name;
    },
    appendEntry(entry, name = shown) {
      return append(viewNamed(name), entry);
    },
  };
}
