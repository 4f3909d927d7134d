// The web view's one database of what an identity keeps on this device, every
// value sealed with AES-GCM under a key derived from the identity's signing
// secret: received mail, and small named records such as the directory pins.
// The clear text at rest is an opaque identity tag that keeps each
// identity's values apart, and each value's own name or digest.
import { type Bytes, toHex, utf8Decode, utf8Encode } from "./bytes";
import type { KeyBundle } from "./keys";
import { randomBytes } from "./random";

export type SealedStoreName = "messages" | "records";

export interface SealedValue {
  iv: Bytes;
  ciphertext: Bytes;
}

export interface IdentityKeys {
  key: CryptoKey;
  identity: string;
}

const DATABASE = "hushbox-mail";
// Version 1 held the messages only; version 2 adds the records beside them.
const DATABASE_VERSION = 2;
const STORES: SealedStoreName[] = ["messages", "records"];
const IV_BYTES = 12;
const IDENTITY_TAG_BITS = 128;
const IDENTITY_INFO = "hushbox mail store identity v1";
const ABORTED: Record<SealedStoreName, string> = {
  messages: "mail store transaction aborted",
  records: "sealed records transaction aborted",
};

let connection: Promise<IDBDatabase> | null = null;

// Everything the identity kept goes with it: the whole database is dropped.
export async function removeSealedStores(): Promise<void> {
  const open = connection;
  connection = null;
  if (open) await open.then((database) => database.close(), () => undefined);
  await requestResult(indexedDB.deleteDatabase(DATABASE));
}

// The signing key lives as long as the identity; the ratchet key may be
// replaced at a new epoch, which must not make stored values unreadable. Each
// kind of value has its own sealing key (`sealingInfo`); the identity tag is
// the same for all of them.
export async function deriveIdentityKeys(address: string, bundle: KeyBundle, sealingInfo: string): Promise<IdentityKeys> {
  const material = await crypto.subtle.importKey("raw", bundle.signing.secretKey, "HKDF", false, ["deriveKey", "deriveBits"]);
  const hkdf = (info: string) => ({ name: "HKDF", hash: "SHA-256", salt: utf8Encode(address), info: utf8Encode(info) });
  const key = await crypto.subtle.deriveKey(hkdf(sealingInfo), material, { name: "AES-GCM", length: 256 }, false, [
    "encrypt",
    "decrypt",
  ]);
  const identity = toHex(new Uint8Array(await crypto.subtle.deriveBits(hkdf(IDENTITY_INFO), material, IDENTITY_TAG_BITS)));
  return { key, identity };
}

// The value's name is bound into it, so a value moved under another name does not open.
export async function sealValue(key: CryptoKey, name: string, value: unknown): Promise<SealedValue> {
  const plaintext = utf8Encode(JSON.stringify(value));
  const iv = randomBytes(IV_BYTES);
  const ciphertext = await crypto.subtle.encrypt({ name: "AES-GCM", iv, additionalData: utf8Encode(name) }, key, plaintext);
  return { iv, ciphertext: new Uint8Array(ciphertext) };
}

// Undefined for anything that is not a value sealed under this key and name.
export async function openValue(key: CryptoKey, name: string, stored: unknown): Promise<unknown> {
  if (!isSealedValue(stored)) return undefined;
  try {
    const plaintext = await crypto.subtle.decrypt({ name: "AES-GCM", iv: stored.iv, additionalData: utf8Encode(name) }, key, stored.ciphertext);
    return JSON.parse(utf8Decode(new Uint8Array(plaintext)));
  } catch {
    return undefined;
  }
}

function isSealedValue(stored: unknown): stored is SealedValue {
  const candidate = stored as Partial<SealedValue> | null;
  return candidate?.iv instanceof Uint8Array && candidate.ciphertext instanceof Uint8Array;
}

// All of one identity's keys: [identity, name] sorts after [identity] and before [identity, []].
export function identityRange(identity: string): IDBKeyRange {
  return IDBKeyRange.bound([identity], [identity, []]);
}

type RequestResults<Requests> = { [Name in keyof Requests]: Requests[Name] extends IDBRequest<infer Value> ? Value : never };

// Runs one transaction on one store and resolves with its requests' results
// once it has committed; any failure inside aborts it whole and rejects with
// that failure.
export async function inTransaction<Requests extends Record<string, IDBRequest>>(
  storeName: SealedStoreName,
  mode: IDBTransactionMode,
  issue: (store: IDBObjectStore, abort: (failure: unknown) => void) => Requests,
): Promise<RequestResults<Requests>> {
  const transaction = (await database()).transaction(storeName, mode, { durability: "strict" });
  let failure: { cause: unknown } | null = null;
  const committed = new Promise<void>((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onabort = () => reject(failure ? failure.cause : (transaction.error ?? new Error(ABORTED[storeName])));
  });
  const abort = (cause: unknown) => {
    if (failure) return;
    failure = { cause };
    transaction.abort();
  };
  let requests: Requests;
  try {
    requests = issue(transaction.objectStore(storeName), abort);
  } catch (cause) {
    abort(cause);
  }
  await committed;
  return Object.fromEntries(Object.entries(requests!).map(([name, request]) => [name, request.result])) as RequestResults<Requests>;
}

function database(): Promise<IDBDatabase> {
  connection ??= new Promise<IDBDatabase>((resolve, reject) => {
    const request = indexedDB.open(DATABASE, DATABASE_VERSION);
    request.onupgradeneeded = () => {
      for (const name of STORES) if (!request.result.objectStoreNames.contains(name)) request.result.createObjectStore(name);
    };
    request.onsuccess = () => {
      const opened = request.result;
      // Another page deleting the database (start over) must not wait on this connection.
      opened.onversionchange = () => {
        opened.close();
        connection = null;
      };
      resolve(opened);
    };
    request.onerror = () => reject(request.error);
  }).catch((failure: unknown) => {
    connection = null;
    throw failure;
  });
  return connection;
}

function requestResult<Value>(request: IDBRequest<Value>): Promise<Value> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}
