// Deployment files through config/check_deployment.mjs, run as the configure step runs it:
// good files pass silently, each bad one is refused with its exact text.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";

const CHECKER = fileURLToPath(new URL("../../config/check_deployment.mjs", import.meta.url));
const scratch = mkdtempSync(join(tmpdir(), "hushbox-deployment-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

// Both made by tor for onion services of its own, so the checksum is checked against tor's.
const RELAY_ONION = "dg6nfu67iuc5a3rpak5ycooct3gnagwexdbqoh57xcais4qhkrmgmcqd.onion";
const DIRECTORY_ONION = "dlp6q5msc67qqourrijaanukh3fcrf4dz2t7hxfe7zwjuopf43szvtad.onion";
// The relay's address with one key character changed (checksum no longer matches), and with
// its last character changed, which holds the low bits of the version byte (3 becomes 2).
const ALTERED_KEY_ONION = "eg6nfu67iuc5a3rpak5ycooct3gnagwexdbqoh57xcais4qhkrmgmcqd.onion";
const VERSION_2_ONION = "dg6nfu67iuc5a3rpak5ycooct3gnagwexdbqoh57xcais4qhkrmgmcqc.onion";
const KEY = "fc58e11584d06a0acec48df629fd828bc25333f88e2e5a0c9840cf48c8f1b71c";
const AUDITOR_KEY = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
const PLAIN_KEY = "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025";
const AUDITOR = { name: "witness.hushbox.test/auditor", publicKey: AUDITOR_KEY, audits: true };
const PLAIN = { name: "witness.example/plain", publicKey: PLAIN_KEY, audits: false };
const LOCAL = {
  mailDomain: "hushbox.test",
  directoryBaseUrl: `http://${DIRECTORY_ONION}`,
  directoryPublicKey: KEY,
  relayBaseUrl: `http://${RELAY_ONION}`,
  witnesses: [AUDITOR],
  witnessQuorum: 1,
};
const MEMBER_NAMES = "mailDomain, directoryBaseUrl, directoryPublicKey, relayBaseUrl, witnesses, witnessQuorum";

const deployment = (changes) => JSON.stringify({ ...LOCAL, ...changes }, null, 2);
const without = (name) => JSON.stringify({ ...LOCAL, [name]: undefined });

let files = 0;
function check(text) {
  const file = join(scratch, `deployment-${files++}.json`);
  writeFileSync(file, text);
  const { status, stdout, stderr } = spawnSync(process.execPath, [CHECKER, file], { encoding: "utf8" });
  return { status, output: stdout + stderr };
}

const GOOD = [
  ["the local deployment: directory and relay as onion services", deployment({})],
  ["an https directory with a port and a path", deployment({ directoryBaseUrl: "https://keys.example.org:8443/hushbox" })],
  ["an onion relay with a port and a path", deployment({ relayBaseUrl: `http://${RELAY_ONION}:8080/mail` })],
  ["an onion address in capitals, which URLs read in lower case", deployment({ relayBaseUrl: `http://${RELAY_ONION.toUpperCase()}` })],
  ["members in another order", JSON.stringify({ witnessQuorum: 1, relayBaseUrl: LOCAL.relayBaseUrl, witnesses: [AUDITOR], directoryPublicKey: KEY, directoryBaseUrl: "https://keys.example.org", mailDomain: "example.org" })],
  ["a one-label mail domain", deployment({ mailDomain: "intranet" })],
  ["a mail domain with an encoded international label and hyphens", deployment({ mailDomain: "mail-1.xn--bcher-kva.example" })],
  ["a mail domain of 63-character labels, 253 characters long", deployment({ mailDomain: `${"a".repeat(63)}.${"b".repeat(63)}.${"c".repeat(63)}.${"d".repeat(61)}` })],
  ["an auditing and a plain witness, both required", deployment({ witnesses: [PLAIN, AUDITOR], witnessQuorum: 2 })],
  ["two witnesses, either enough", deployment({ witnesses: [AUDITOR, PLAIN], witnessQuorum: 1 })],
  ["sixteen witnesses with names of 256 characters", deployment({ witnesses: Array.from({ length: 16 }, (_, i) => ({ name: `${i}`.padStart(256, "w"), publicKey: i.toString(16).padStart(64, "a"), audits: i === 15 })), witnessQuorum: 16 })],
];

const NOT_A_V3_HOST = (host) => `the host "${host}" is not a v3 onion address (56 base32 characters, then ".onion")`;
const BAD = [
  ["not JSON", "{", "the deployment file is not valid JSON"],
  ["an empty file", "", "the deployment file is not valid JSON"],
  ["an array", JSON.stringify([LOCAL]), "the deployment file must hold one JSON object"],
  ["null", "null", "the deployment file must hold one JSON object"],
  ["an unknown member", deployment({ torrc: "x" }), `unknown member "torrc"; the members are ${MEMBER_NAMES}`],
  ["a misspelt member", JSON.stringify({ ...LOCAL, relayBaseUrl: undefined, relayBaseURL: LOCAL.relayBaseUrl }), `unknown member "relayBaseURL"; the members are ${MEMBER_NAMES}`],
  ["no public key", without("directoryPublicKey"), 'missing member "directoryPublicKey"'],
  ["no relay", without("relayBaseUrl"), 'missing member "relayBaseUrl"'],
  ["a mail domain that is not a string", deployment({ mailDomain: ["hushbox.test"] }), "mailDomain must be a string"],
  ["a null URL", deployment({ directoryBaseUrl: null }), "directoryBaseUrl must be a string"],
  ["no witnesses", without("witnesses"), 'missing member "witnesses"'],
  ["no quorum", without("witnessQuorum"), 'missing member "witnessQuorum"'],

  ["a mail domain with capitals", deployment({ mailDomain: "Hushbox.test" }), 'mailDomain "Hushbox.test" must be lower case'],
  ["an empty mail domain", deployment({ mailDomain: "" }), 'mailDomain "" is not a valid DNS name'],
  ["a mail domain with a trailing dot", deployment({ mailDomain: "hushbox.test." }), 'mailDomain "hushbox.test." is not a valid DNS name'],
  ["a mail domain label starting with a hyphen", deployment({ mailDomain: "-mail.test" }), 'mailDomain "-mail.test" is not a valid DNS name'],
  ["a mail domain label ending with a hyphen", deployment({ mailDomain: "mail-.test" }), 'mailDomain "mail-.test" is not a valid DNS name'],
  ["a mail domain with an underscore", deployment({ mailDomain: "mail_box.test" }), 'mailDomain "mail_box.test" is not a valid DNS name'],
  ["a mailbox address as mail domain", deployment({ mailDomain: "alice@hushbox.test" }), 'mailDomain "alice@hushbox.test" is not a valid DNS name'],
  ["a mail domain with a label of 64 characters", deployment({ mailDomain: `${"a".repeat(64)}.test` }), `mailDomain "${"a".repeat(64)}.test" is not a valid DNS name`],
  ["a mail domain of 255 characters", deployment({ mailDomain: `${"a".repeat(63)}.`.repeat(4).slice(0, 255) }), `mailDomain "${`${"a".repeat(63)}.`.repeat(4).slice(0, 255)}" is not a valid DNS name`],
  ["a mail domain with non-ASCII letters", deployment({ mailDomain: "bücher.example" }), 'mailDomain "bücher.example" is not a valid DNS name'],

  ["a public key of 63 digits", deployment({ directoryPublicKey: KEY.slice(1) }), `directoryPublicKey "${KEY.slice(1)}" must be 64 lower-case hexadecimal digits`],
  ["a public key in capitals", deployment({ directoryPublicKey: KEY.toUpperCase() }), `directoryPublicKey "${KEY.toUpperCase()}" must be 64 lower-case hexadecimal digits`],
  ["a public key in base64", deployment({ directoryPublicKey: "/FjhFYTQagrOxI32Kf2Ci8JTM/iOLloMmEDPSMjxtxw=" }), 'directoryPublicKey "/FjhFYTQagrOxI32Kf2Ci8JTM/iOLloMmEDPSMjxtxw=" must be 64 lower-case hexadecimal digits'],

  ["a plain-http directory", deployment({ directoryBaseUrl: "http://keys.example.org" }), 'directoryBaseUrl "http://keys.example.org" must be an https URL, or an http URL whose host is a v3 onion address'],
  ["an https onion directory", deployment({ directoryBaseUrl: `https://${DIRECTORY_ONION}` }), `directoryBaseUrl "https://${DIRECTORY_ONION}" is an onion URL, which is reached through Tor: it must be an http URL`],
  ["a directory URL with a trailing slash", deployment({ directoryBaseUrl: "https://keys.example.org/" }), 'directoryBaseUrl "https://keys.example.org/" must not end with "/"'],
  ["a directory path with a trailing slash", deployment({ directoryBaseUrl: "https://keys.example.org/hushbox/" }), 'directoryBaseUrl "https://keys.example.org/hushbox/" must not end with "/"'],
  ["a directory URL with a query", deployment({ directoryBaseUrl: "https://keys.example.org?v=1" }), 'directoryBaseUrl "https://keys.example.org?v=1" must be a base URL: no user name, password, query or fragment'],
  ["a directory URL with an empty fragment", deployment({ directoryBaseUrl: "https://keys.example.org#" }), 'directoryBaseUrl "https://keys.example.org#" must be a base URL: no user name, password, query or fragment'],
  ["a directory URL with credentials", deployment({ directoryBaseUrl: "https://admin:secret@keys.example.org" }), 'directoryBaseUrl "https://admin:secret@keys.example.org" must be a base URL: no user name, password, query or fragment'],
  ["a directory host without a scheme", deployment({ directoryBaseUrl: "keys.example.org" }), 'directoryBaseUrl "keys.example.org" is not a URL'],
  ["an https URL without a host", deployment({ directoryBaseUrl: "https://" }), 'directoryBaseUrl "https://" is not a URL'],
  ["a directory URL with a trailing space", deployment({ directoryBaseUrl: "https://keys.example.org/ " }), 'directoryBaseUrl "https://keys.example.org/ " must not contain spaces or control characters'],
  ["a directory onion address with a wrong checksum", deployment({ directoryBaseUrl: `http://${ALTERED_KEY_ONION}` }), `directoryBaseUrl "http://${ALTERED_KEY_ONION}": the onion address's checksum does not match its key`],

  ["an https relay", deployment({ relayBaseUrl: `https://${RELAY_ONION}` }), `relayBaseUrl "https://${RELAY_ONION}" must be an http URL whose host is a v3 onion address`],
  ["a relay outside the onion domain", deployment({ relayBaseUrl: "http://relay.example.org" }), 'relayBaseUrl "http://relay.example.org" must be an http URL whose host is a v3 onion address'],
  ["a relay with a trailing slash", deployment({ relayBaseUrl: `http://${RELAY_ONION}/` }), `relayBaseUrl "http://${RELAY_ONION}/" must not end with "/"`],
  ["a relay with a 16-character (version 2) onion address", deployment({ relayBaseUrl: "http://abcdefghijklmnop.onion" }), `relayBaseUrl "http://abcdefghijklmnop.onion": ${NOT_A_V3_HOST("abcdefghijklmnop.onion")}`],
  ["a relay onion address with a character outside base32", deployment({ relayBaseUrl: `http://${RELAY_ONION.replace("g", "1")}` }), `relayBaseUrl "http://${RELAY_ONION.replace("g", "1")}": ${NOT_A_V3_HOST(RELAY_ONION.replace("g", "1"))}`],
  ["a relay onion address with a trailing dot", deployment({ relayBaseUrl: `http://${RELAY_ONION}.` }), `relayBaseUrl "http://${RELAY_ONION}.": ${NOT_A_V3_HOST(`${RELAY_ONION}.`)}`],
  ["a relay under a name inside an onion address", deployment({ relayBaseUrl: `http://mail.${RELAY_ONION}` }), `relayBaseUrl "http://mail.${RELAY_ONION}": ${NOT_A_V3_HOST(`mail.${RELAY_ONION}`)}`],
  ["a relay onion address of version 2", deployment({ relayBaseUrl: `http://${VERSION_2_ONION}` }), `relayBaseUrl "http://${VERSION_2_ONION}": the onion address's version is 2, not 3`],
  ["a relay onion address with a wrong checksum", deployment({ relayBaseUrl: `http://${ALTERED_KEY_ONION}` }), `relayBaseUrl "http://${ALTERED_KEY_ONION}": the onion address's checksum does not match its key`],

  ...[
    ["an empty list of witnesses", { witnesses: [] }, "witnesses must be a list of 1 to 16 witnesses"],
    ["one witness instead of a list", { witnesses: AUDITOR }, "witnesses must be a list of 1 to 16 witnesses"],
    ["seventeen witnesses", { witnesses: Array.from({ length: 17 }, (_, i) => ({ ...AUDITOR, name: `w${i}` })) }, "witnesses must be a list of 1 to 16 witnesses"],
    ["a witness given as its key", { witnesses: [AUDITOR_KEY] }, "witnesses[0] must be an object with exactly the members name, publicKey, audits"],
    ["a witness without audits", { witnesses: [{ name: AUDITOR.name, publicKey: AUDITOR_KEY }] }, "witnesses[0] must be an object with exactly the members name, publicKey, audits"],
    ["a witness with a URL", { witnesses: [{ ...AUDITOR, url: "https://w.example" }] }, "witnesses[0] must be an object with exactly the members name, publicKey, audits"],
    ["an empty witness name", { witnesses: [{ ...AUDITOR, name: "" }] }, 'witnesses[0].name "" must be a key name: 1 to 256 letters, digits and . _ ~ : / @ % -'],
    ["a witness name with a space", { witnesses: [AUDITOR, { ...PLAIN, name: "plain witness" }] }, 'witnesses[1].name "plain witness" must be a key name: 1 to 256 letters, digits and . _ ~ : / @ % -'],
    ["a witness name with a plus", { witnesses: [{ ...AUDITOR, name: "w+1" }] }, 'witnesses[0].name "w+1" must be a key name: 1 to 256 letters, digits and . _ ~ : / @ % -'],
    ["a witness name with a semicolon", { witnesses: [{ ...AUDITOR, name: "w;1" }] }, 'witnesses[0].name "w;1" must be a key name: 1 to 256 letters, digits and . _ ~ : / @ % -'],
    ["a witness name of 257 characters", { witnesses: [{ ...AUDITOR, name: "w".repeat(257) }] }, `witnesses[0].name "${"w".repeat(257)}" must be a key name: 1 to 256 letters, digits and . _ ~ : / @ % -`],
    ["a witness name that is a number", { witnesses: [{ ...AUDITOR, name: 7 }] }, "witnesses[0].name 7 must be a key name: 1 to 256 letters, digits and . _ ~ : / @ % -"],
    ["a witness key in capitals", { witnesses: [{ ...AUDITOR, publicKey: AUDITOR_KEY.toUpperCase() }] }, `witnesses[0].publicKey "${AUDITOR_KEY.toUpperCase()}" must be 64 lower-case hexadecimal digits`],
    ["a witness key of 62 digits", { witnesses: [{ ...AUDITOR, publicKey: AUDITOR_KEY.slice(2) }] }, `witnesses[0].publicKey "${AUDITOR_KEY.slice(2)}" must be 64 lower-case hexadecimal digits`],
    ["audits as text", { witnesses: [{ ...AUDITOR, audits: "true" }] }, "witnesses[0].audits must be true or false"],
    ["two witnesses of one name", { witnesses: [AUDITOR, { ...PLAIN, name: AUDITOR.name }], witnessQuorum: 2 }, `witnesses[1].name "${AUDITOR.name}" is already the name of witnesses[0]`],
    ["two witnesses of one key", { witnesses: [PLAIN, AUDITOR, { ...PLAIN, name: "w.example/again" }], witnessQuorum: 2 }, "witnesses[2].publicKey is already the key of witnesses[0]"],
    ["the directory's key as a witness", { witnesses: [{ ...AUDITOR, publicKey: KEY }] }, "witnesses[0].publicKey is the directory's key; a witness needs a key of its own"],
    ["plain witnesses only", { witnesses: [PLAIN] }, 'no witness audits: at least one needs "audits": true'],
    ["a quorum of 0", { witnessQuorum: 0 }, "witnessQuorum must be a whole number from 1 to 1, the number of witnesses"],
    ["a quorum above the number of witnesses", { witnesses: [AUDITOR, PLAIN], witnessQuorum: 3 }, "witnessQuorum must be a whole number from 1 to 2, the number of witnesses"],
    ["a fractional quorum", { witnesses: [AUDITOR, PLAIN], witnessQuorum: 1.5 }, "witnessQuorum must be a whole number from 1 to 2, the number of witnesses"],
    ["a quorum as text", { witnessQuorum: "1" }, "witnessQuorum must be a whole number from 1 to 1, the number of witnesses"],
  ].map(([name, changes, error]) => [name, deployment(changes), error]),
];

for (const [name, text] of GOOD) {
  test(`passes without a word: ${name}`, () => {
    assert.deepEqual(check(text), { status: 0, output: "" });
  });
}

for (const [name, text, error] of BAD) {
  test(`refuses with its own text: ${name}`, () => {
    assert.deepEqual(check(text), { status: 1, output: `${error}\n` });
  });
}

test("a missing deployment file is refused", () => {
  const { status, stderr } = spawnSync(process.execPath, [CHECKER, join(scratch, "absent.json")], { encoding: "utf8" });
  assert.deepEqual({ status, stderr }, { status: 1, stderr: "cannot read the deployment file (ENOENT)\n" });
});
