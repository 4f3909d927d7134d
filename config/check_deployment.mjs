// Checks a deployment file before its settings are compiled into the front end, so a
// mistyped address fails the build with a clear text instead of shipping a client that
// cannot reach its services. URLs are read with the same URL parser the front end uses.
// Usage: node check_deployment.mjs FILE   (silent and 0 when valid; the fault on stderr and 1 otherwise)
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";

const MEMBERS = ["mailDomain", "directoryBaseUrl", "directoryPublicKey", "relayBaseUrl", "witnesses", "witnessQuorum"];
const WITNESS_MEMBERS = ["name", "publicKey", "audits"];
// More witnesses than a note's signature lines the client reads could never all be counted.
const MAX_WITNESSES = 16;
// A signed-note key name (no spaces, no "+") kept to the characters of a schema-less URL, so that it
// passes unchanged through the build's settings and JSON; short enough for the client.
const NOTE_KEY_NAME = /^[A-Za-z0-9._~:/@%-]{1,256}$/;
const BASE32 = "abcdefghijklmnopqrstuvwxyz234567";
const ONION_V3_HOST = /^[a-z2-7]{56}\.onion$/;
const DNS_LABEL = /^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?$/;

// Any name in the onion domain goes to Tor in the front end, so it is judged as an onion address.
function inOnionDomain(hostname) {
  return hostname.replace(/\.+$/, "").split(".").pop() === "onion";
}

function base32Decode(text) {
  const bytes = [];
  let bits = 0;
  let value = 0;
  for (const character of text) {
    value = (value << 5) | BASE32.indexOf(character);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes.push((value >> bits) & 0xff);
    }
  }
  return Buffer.from(bytes);
}

// A v3 address is base32 of key (32 bytes) || checksum (2) || version (1), where the checksum
// is the start of SHA3-256(".onion checksum" || key || version).
function onionAddressFault(hostname) {
  if (!ONION_V3_HOST.test(hostname)) {
    return `the host "${hostname}" is not a v3 onion address (56 base32 characters, then ".onion")`;
  }
  const decoded = base32Decode(hostname.slice(0, 56));
  const key = decoded.subarray(0, 32);
  const checksum = decoded.subarray(32, 34);
  const version = decoded.subarray(34, 35);
  if (version[0] !== 3) return `the onion address's version is ${version[0]}, not 3`;
  const expected = createHash("sha3-256")
    .update(Buffer.concat([Buffer.from(".onion checksum"), key, version]))
    .digest()
    .subarray(0, 2);
  return checksum.equals(expected) ? null : "the onion address's checksum does not match its key";
}

// The faults every base URL shares: paths are appended to it as text, so it must parse and end
// without a slash, a query or a fragment.
function baseUrlFault(text) {
  if (/[\u0000-\u0020\u007f]/.test(text)) return "must not contain spaces or control characters";
  let url;
  try {
    url = new URL(text);
  } catch {
    return "is not a URL";
  }
  if (text.endsWith("/")) return 'must not end with "/"';
  if (url.username || url.password || text.includes("?") || text.includes("#")) {
    return "must be a base URL: no user name, password, query or fragment";
  }
  return url;
}

function onionUrlFault(url) {
  const fault = onionAddressFault(url.hostname);
  return fault && `: ${fault}`;
}

function relayFault(text) {
  const url = baseUrlFault(text);
  if (typeof url === "string") return ` ${url}`;
  if (url.protocol !== "http:" || !inOnionDomain(url.hostname)) {
    return " must be an http URL whose host is a v3 onion address";
  }
  return onionUrlFault(url);
}

function directoryFault(text) {
  const url = baseUrlFault(text);
  if (typeof url === "string") return ` ${url}`;
  if (inOnionDomain(url.hostname)) {
    if (url.protocol !== "http:") return " is an onion URL, which is reached through Tor: it must be an http URL";
    return onionUrlFault(url);
  }
  return url.protocol === "https:" ? null : " must be an https URL, or an http URL whose host is a v3 onion address";
}

function mailDomainFault(text) {
  if (text !== text.toLowerCase()) return " must be lower case";
  const labels = text.split(".");
  return text.length <= 253 && labels.every((label) => DNS_LABEL.test(label)) ? null : " is not a valid DNS name";
}

function publicKeyFault(text) {
  return /^[0-9a-f]{64}$/.test(text) ? null : " must be 64 lower-case hexadecimal digits";
}

const STRING_CHECKS = {
  mailDomain: mailDomainFault,
  directoryBaseUrl: directoryFault,
  directoryPublicKey: publicKeyFault,
  relayBaseUrl: relayFault,
};

function stringFault(name, value) {
  if (typeof value !== "string") return `${name} must be a string`;
  const fault = STRING_CHECKS[name](value);
  return fault && `${name} ${JSON.stringify(value)}${fault}`;
}

function isObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function witnessFault(witness, at) {
  const members = isObject(witness) ? Object.keys(witness) : [];
  if (members.length !== WITNESS_MEMBERS.length || !WITNESS_MEMBERS.every((name) => members.includes(name))) {
    return `${at} must be an object with exactly the members ${WITNESS_MEMBERS.join(", ")}`;
  }
  const { name, publicKey, audits } = witness;
  if (typeof name !== "string" || !NOTE_KEY_NAME.test(name)) {
    return `${at}.name ${JSON.stringify(name)} must be a key name: 1 to 256 letters, digits and . _ ~ : / @ % -`;
  }
  if (typeof publicKey !== "string" || publicKeyFault(publicKey)) {
    return `${at}.publicKey ${JSON.stringify(publicKey)} must be 64 lower-case hexadecimal digits`;
  }
  return typeof audits === "boolean" ? null : `${at}.audits must be true or false`;
}

// Each witness counts once towards the quorum, so none may hide behind another's name or key;
// the directory's key vouches for nothing as a witness; plain witnesses protect against split
// views only, so one witness that audits every registration is always needed.
function witnessesFault(witnesses, directoryPublicKey) {
  if (!Array.isArray(witnesses) || witnesses.length === 0 || witnesses.length > MAX_WITNESSES) {
    return `witnesses must be a list of 1 to ${MAX_WITNESSES} witnesses`;
  }
  for (const [index, witness] of witnesses.entries()) {
    const at = `witnesses[${index}]`;
    const fault = witnessFault(witness, at);
    if (fault) return fault;
    const earlier = witnesses.slice(0, index);
    const sameName = earlier.findIndex((other) => other.name === witness.name);
    if (sameName >= 0) return `${at}.name ${JSON.stringify(witness.name)} is already the name of witnesses[${sameName}]`;
    const sameKey = earlier.findIndex((other) => other.publicKey === witness.publicKey);
    if (sameKey >= 0) return `${at}.publicKey is already the key of witnesses[${sameKey}]`;
    if (witness.publicKey === directoryPublicKey) return `${at}.publicKey is the directory's key; a witness needs a key of its own`;
  }
  return witnesses.some((witness) => witness.audits) ? null : "no witness audits: at least one needs \"audits\": true";
}

function quorumFault(quorum, witnesses) {
  return Number.isInteger(quorum) && quorum >= 1 && quorum <= witnesses.length
    ? null
    : `witnessQuorum must be a whole number from 1 to ${witnesses.length}, the number of witnesses`;
}

function deploymentFault(text) {
  let deployment;
  try {
    deployment = JSON.parse(text);
  } catch {
    return "the deployment file is not valid JSON";
  }
  if (deployment === null || typeof deployment !== "object" || Array.isArray(deployment)) {
    return "the deployment file must hold one JSON object";
  }
  const unknown = Object.keys(deployment).find((name) => !MEMBERS.includes(name));
  if (unknown !== undefined) return `unknown member "${unknown}"; the members are ${MEMBERS.join(", ")}`;
  for (const name of MEMBERS) {
    if (!(name in deployment)) return `missing member "${name}"`;
    const fault = name in STRING_CHECKS && stringFault(name, deployment[name]);
    if (fault) return fault;
  }
  return witnessesFault(deployment.witnesses, deployment.directoryPublicKey) ?? quorumFault(deployment.witnessQuorum, deployment.witnesses);
}

const [file] = process.argv.slice(2);
if (file === undefined) {
  process.stderr.write("usage: check_deployment.mjs FILE\n");
  process.exit(2);
}
let text;
try {
  text = readFileSync(file, "utf8");
} catch (error) {
  process.stderr.write(`cannot read the deployment file (${error.code})\n`);
  process.exit(1);
}
const fault = deploymentFault(text);
if (fault) {
  process.stderr.write(`${fault}\n`);
  process.exit(1);
}
