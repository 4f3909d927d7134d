// The backup file: an identity's vault bundle and the mail it keeps, sealed
// with AES-GCM under a key drawn by HKDF-SHA-256 from the words' seed and a
// random salt of the file's own. Nothing in it is readable without the words:
// the header holds the format's name and version, the salt, a check of the
// words (so wrong words and a damaged file are told apart) and the IV, and
// the whole header is authenticated with the sealed content.
//
//   "HUSHBOX-BACKUP" · version (1 byte) · salt (32) · words check (32) · IV (12) · AES-GCM(content)
//
// The content is JSON: {"address", "bundle" (as the vault encodes it), "items" (the mail store's)}.
// A bundle is written as it must be today, so no secret of an expired day is
// ever in a backup.
import { backupKeyFromPhrase } from "./backupKey";
import { bytesEqual, type Bytes, concatBytes, utf8Decode, utf8Encode } from "../bytes";
import { parseShallowJson } from "../boundedJson";
import { bundleForToday } from "../dayKeys/dayKeyRing";
import type { KeyBundle } from "../keys";
import type { StoredMail } from "../mailStore";
import { randomBytes } from "../random";
import { decodeKeyBundle, encodeKeyBundle } from "../vault";

export interface BackupContents {
  address: string;
  bundle: KeyBundle;
  items: StoredMail[];
}

export type BackupRefusal = "wrongWords" | "damaged" | "unknownVersion";

export type OpenedBackup = ({ ok: true } & BackupContents) | { ok: false; code: BackupRefusal; detail: string };

// What the shell reads or writes at most in one file.
export const MAX_BACKUP_BYTES = 256 * 1024 * 1024;
// Far beyond what anyone keeps, and small enough that the list stays in memory.
export const MAX_BACKUP_ITEMS = 200_000;
// Mail items nest a few levels (envelope, label); a file nested deeper is not ours.
const MAX_DEPTH = 16;
const MAX_ADDRESS_LENGTH = 320;

const MAGIC = utf8Encode("HUSHBOX-BACKUP");
const VERSION = 1;
const SALT_BYTES = 32;
const CHECK_BYTES = 32;
const IV_BYTES = 12;
const HEADER_BYTES = MAGIC.length + 1 + SALT_BYTES + CHECK_BYTES + IV_BYTES;
const TAG_BYTES = 16;
const SEALING_INFO = utf8Encode("hushbox backup v1");
const CHECK_INFO = utf8Encode("hushbox backup v1 words check");
const DIGEST_FORM = /^[0-9a-f]{64}$/;

function hkdf(salt: Uint8Array, info: Uint8Array): HkdfParams {
  return { name: "HKDF", hash: "SHA-256", salt: new Uint8Array(salt), info: new Uint8Array(info) };
}

async function derive(backupKey: CryptoKey, salt: Uint8Array): Promise<{ key: CryptoKey; check: Bytes }> {
  const key = await crypto.subtle.deriveKey(hkdf(salt, SEALING_INFO), backupKey, { name: "AES-GCM", length: 256 }, false, [
    "encrypt",
    "decrypt",
  ]);
  const check = new Uint8Array(await crypto.subtle.deriveBits(hkdf(salt, CHECK_INFO), backupKey, CHECK_BYTES * 8));
  return { key, check };
}

export async function sealBackup(contents: BackupContents, backupKey: CryptoKey, today: string): Promise<Bytes> {
  const bundle = JSON.parse(utf8Decode(encodeKeyBundle(bundleForToday(contents.bundle, today))));
  const plaintext = utf8Encode(JSON.stringify({ address: contents.address, bundle, items: contents.items }));
  const salt = randomBytes(SALT_BYTES);
  const iv = randomBytes(IV_BYTES);
  const { key, check } = await derive(backupKey, salt);
  const header = concatBytes(MAGIC, Uint8Array.of(VERSION), salt, check, iv);
  try {
    const sealed = await crypto.subtle.encrypt({ name: "AES-GCM", iv, additionalData: header }, key, plaintext);
    return concatBytes(header, new Uint8Array(sealed));
  } finally {
    plaintext.fill(0);
  }
}

const refusal = (code: BackupRefusal, detail: string): OpenedBackup => ({ ok: false, code, detail });
const damaged = (detail: string) => refusal("damaged", detail);

// Opens a backup with the words typed; anything but the backup those words sealed is refused.
export async function openBackup(file: Uint8Array, phrase: string): Promise<OpenedBackup> {
  if (file.length > MAX_BACKUP_BYTES) return damaged("the file is larger than a backup can be");
  if (file.length < HEADER_BYTES + TAG_BYTES || !bytesEqual(file.subarray(0, MAGIC.length), MAGIC)) {
    return damaged("the file is not a backup");
  }
  if (file[MAGIC.length] !== VERSION) return refusal("unknownVersion", "the backup was made by another version of the app");
  let offset = MAGIC.length + 1;
  const take = (length: number) => file.slice(offset, (offset += length));
  const [salt, check, iv] = [take(SALT_BYTES), take(CHECK_BYTES), take(IV_BYTES)];
  const wrongWords = refusal("wrongWords", "this backup does not open with these words");
  let derived: { key: CryptoKey; check: Bytes };
  try {
    derived = await derive(await backupKeyFromPhrase(phrase), salt);
  } catch {
    return wrongWords; // not twelve words at all
  }
  if (!bytesEqual(derived.check, check)) return wrongWords;
  let plaintext: Bytes;
  try {
    const additionalData = file.slice(0, HEADER_BYTES);
    plaintext = new Uint8Array(await crypto.subtle.decrypt({ name: "AES-GCM", iv, additionalData }, derived.key, file.slice(HEADER_BYTES)));
  } catch {
    return damaged("the sealed content has been changed");
  }
  try {
    return readContents(parseShallowJson(utf8Decode(plaintext), MAX_DEPTH));
  } finally {
    plaintext.fill(0);
  }
}

function readContents(value: unknown): OpenedBackup {
  if (!isRecord(value)) return damaged("the content is not a backup's");
  const { address, bundle, items } = value;
  if (typeof address !== "string" || address.length === 0 || address.length > MAX_ADDRESS_LENGTH) return damaged("the address is unreadable");
  if (!Array.isArray(items) || items.length > MAX_BACKUP_ITEMS) return damaged("the mail list is unreadable");
  if (!items.every((item) => isRecord(item) && typeof item.digest === "string" && DIGEST_FORM.test(item.digest))) {
    return damaged("a mail item is unreadable");
  }
  let keys: KeyBundle;
  try {
    keys = decodeKeyBundle(utf8Encode(JSON.stringify(bundle)));
  } catch {
    return damaged("the keys are unreadable");
  }
  return { ok: true, address, bundle: keys, items: items as StoredMail[] };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
