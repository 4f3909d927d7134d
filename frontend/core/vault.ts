// The sealed vault: both key pairs encrypted under a key derived from the
// recovery phrase, kept in local storage beside the mailbox address.
import { backupKeyFromPhrase } from "./backup/backupKey";
import { type Bytes, fromBase64, toBase64, utf8Decode, utf8Encode } from "./bytes";
import { dayNumber } from "./dayKeys/dayKey";
import { type DayKeyRing, type KeyBundle, type KeyPair, phraseToSeedNative } from "./keys";
import { randomBytes } from "./random";

export interface SealedVault {
  salt: string;
  iv: string;
  ciphertext: string;
}

export interface UnlockedVault {
  address: string;
  bundle: KeyBundle;
  sealer: VaultSealer;
}

// Seals the vault again, under the key its phrase gave at unlock, so that an
// erased secret leaves the disk without asking for the words. It also holds
// what the phrase gives backups (a non-extractable key), for the same reason.
export interface VaultSealer {
  reseal(bundle: KeyBundle): Promise<void>;
  backupKey: CryptoKey;
}

// Fixed forever: a vault sealed with other counts could not be opened.
const VAULT_ITERATIONS = 600000;
const SALT_BYTES = 16;
const IV_BYTES = 12;
// More than a ring ever holds (31 days ahead, 8 behind): a damaged vault
// cannot make the unlock decode without end.
const MAX_DAY_KEYS = 64;
const ADDRESS_KEY = "hushbox.address";
const BUNDLE_KEY = "hushbox.encryptedBundle";

export async function deriveVaultKey(phrase: string, salt: Uint8Array): Promise<CryptoKey> {
  const seed = await phraseToSeedNative(phrase);
  try {
    const password = await crypto.subtle.importKey("raw", seed, "PBKDF2", false, ["deriveKey"]);
    return await crypto.subtle.deriveKey(
      { name: "PBKDF2", hash: "SHA-256", salt: new Uint8Array(salt), iterations: VAULT_ITERATIONS },
      password,
      { name: "AES-GCM", length: 256 },
      false,
      ["encrypt", "decrypt"],
    );
  } finally {
    seed.fill(0);
  }
}

export function encodeKeyBundle(bundle: KeyBundle): Bytes {
  const pair = ({ secretKey, publicKey }: KeyPair) => ({
    secretKey: toBase64(secretKey),
    publicKey: toBase64(publicKey),
  });
  const ring = bundle.dayKeys;
  return utf8Encode(
    JSON.stringify({
      signing: pair(bundle.signing),
      ratchet: pair(bundle.ratchet),
      ratchetEpoch: bundle.ratchetEpoch,
      // Absent for older identities, whose vaults stay as they were.
      ...(ring && {
        dayKeys: { generation: ring.generation, firstDay: ring.firstDay, keys: ring.keys.map((key) => ({ day: key.day, ...pair(key.pair) })) },
      }),
    }),
  );
}

export function decodeKeyBundle(plaintext: Uint8Array): KeyBundle {
  const record: unknown = JSON.parse(utf8Decode(plaintext));
  if (!isRecord(record) || typeof record.ratchetEpoch !== "number") {
    throw new Error("malformed key bundle");
  }
  const bundle: KeyBundle = {
    signing: decodeKeyPair(record.signing),
    ratchet: decodeKeyPair(record.ratchet),
    ratchetEpoch: record.ratchetEpoch,
  };
  if (record.dayKeys !== undefined) bundle.dayKeys = decodeDayKeyRing(record.dayKeys);
  return bundle;
}

function decodeDayKeyRing(value: unknown): DayKeyRing {
  if (
    !isRecord(value) ||
    typeof value.generation !== "number" ||
    !Number.isInteger(value.generation) ||
    value.generation < 0 ||
    typeof value.firstDay !== "string" ||
    dayNumber(value.firstDay) === null ||
    !Array.isArray(value.keys) ||
    value.keys.length > MAX_DAY_KEYS
  ) {
    throw new Error("malformed key bundle");
  }
  const keys = value.keys.map((key: unknown) => {
    if (!isRecord(key) || typeof key.day !== "string" || dayNumber(key.day) === null) throw new Error("malformed key bundle");
    return { day: key.day, pair: decodeKeyPair(key) };
  });
  return { generation: value.generation, firstDay: value.firstDay, keys };
}

function decodeKeyPair(value: unknown): KeyPair {
  if (!isRecord(value) || typeof value.secretKey !== "string" || typeof value.publicKey !== "string") {
    throw new Error("malformed key bundle");
  }
  return { secretKey: fromBase64(value.secretKey), publicKey: fromBase64(value.publicKey) };
}

export async function sealVault(bundle: KeyBundle, phrase: string): Promise<SealedVault> {
  const salt = randomBytes(SALT_BYTES);
  return sealUnderKey(bundle, salt, await deriveVaultKey(phrase, salt));
}

// A fresh IV each time: AES-GCM must never see one twice under a key.
async function sealUnderKey(bundle: KeyBundle, salt: Uint8Array, key: CryptoKey): Promise<SealedVault> {
  const iv = randomBytes(IV_BYTES);
  const plaintext = encodeKeyBundle(bundle);
  try {
    const ciphertext = await crypto.subtle.encrypt({ name: "AES-GCM", iv }, key, plaintext);
    return { salt: toBase64(salt), iv: toBase64(iv), ciphertext: toBase64(new Uint8Array(ciphertext)) };
  } finally {
    plaintext.fill(0);
  }
}

export async function openVault(sealed: SealedVault, phrase: string): Promise<KeyBundle> {
  return (await openVaultWithKey(sealed, phrase)).bundle;
}

async function openVaultWithKey(sealed: SealedVault, phrase: string): Promise<{ bundle: KeyBundle; salt: Bytes; key: CryptoKey }> {
  if (!isRecord(sealed) || typeof sealed.salt !== "string" || typeof sealed.iv !== "string" || typeof sealed.ciphertext !== "string") {
    throw new Error("malformed vault");
  }
  const salt = fromBase64(sealed.salt);
  const iv = fromBase64(sealed.iv);
  const key = await deriveVaultKey(phrase, salt);
  const plaintext = new Uint8Array(
    await crypto.subtle.decrypt({ name: "AES-GCM", iv }, key, fromBase64(sealed.ciphertext)),
  );
  try {
    return { bundle: decodeKeyBundle(plaintext), salt, key };
  } finally {
    plaintext.fill(0);
  }
}

function sealerFor(salt: Uint8Array, key: CryptoKey, backupKey: CryptoKey): VaultSealer {
  return {
    reseal: async (bundle) => localStorage.setItem(BUNDLE_KEY, JSON.stringify(await sealUnderKey(bundle, salt, key))),
    backupKey,
  };
}

export function hasVault(): boolean {
  return localStorage.getItem(BUNDLE_KEY) !== null;
}

export async function saveVault(address: string, bundle: KeyBundle, phrase: string): Promise<VaultSealer> {
  const salt = randomBytes(SALT_BYTES);
  const key = await deriveVaultKey(phrase, salt);
  const sealed = await sealUnderKey(bundle, salt, key);
  localStorage.setItem(ADDRESS_KEY, address);
  localStorage.setItem(BUNDLE_KEY, JSON.stringify(sealed));
  return sealerFor(salt, key, await backupKeyFromPhrase(phrase));
}

// Every failure reads as "not unlocked": the unlock screen has one answer
// for a wrong phrase, a damaged vault and a missing one.
export async function loadVault(phrase: string): Promise<UnlockedVault | null> {
  try {
    const address = localStorage.getItem(ADDRESS_KEY);
    const sealedText = localStorage.getItem(BUNDLE_KEY);
    if (!address || !sealedText) return null;
    const { bundle, salt, key } = await openVaultWithKey(JSON.parse(sealedText), phrase);
    return { address, bundle, sealer: sealerFor(salt, key, await backupKeyFromPhrase(phrase)) };
  } catch {
    return null;
  }
}

export function clearVault(): void {
  localStorage.removeItem(ADDRESS_KEY);
  localStorage.removeItem(BUNDLE_KEY);
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}
