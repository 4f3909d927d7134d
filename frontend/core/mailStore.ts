// Received mail kept on this device: each message sealed with AES-GCM under a
// key derived from the identity's signing secret, so the web view's storage
// holds nothing readable. Messages are known by the SHA-256 of the sealed
// bytes the relay delivered: the only clear text at rest is that digest (a
// hash of a ciphertext, so it says nothing of the message) beside an opaque
// identity tag that keeps each identity's mail apart.
import { type Bytes, toHex, utf8Decode, utf8Encode } from "./bytes";
import type { KeyBundle } from "./keys";
import { randomBytes } from "./random";

export interface StoredMail {
  digest: string;
}

export interface MailStore<Item extends StoredMail> {
  // Newest arrival first; within one arrival, in the order it was added.
  list(): Promise<Item[]>;
  // Adds each item whose digest is not yet stored, all or none, and resolves
  // only once that is durable: the relay's copy may be deleted after it. An
  // item that cannot be sealed as it is (a value no serialiser takes) is
  // kept as its stand-in, so one item never stops the rest being kept.
  addMany(items: readonly Item[], standIn: (item: Item) => Item): Promise<void>;
  // Those of the digests that are stored, read in one transaction.
  kept(digests: readonly string[]): Promise<Set<string>>;
  delete(digest: string): Promise<void>;
}

// What a record seals; a later format raises the version and this one skips it.
interface SealedContent<Item> {
  version: typeof RECORD_VERSION;
  arrivedAt: number;
  position: number;
  item: Item;
}

interface StoredRecord {
  iv: Bytes;
  ciphertext: Bytes;
}

const DATABASE = "hushbox-mail";
const MESSAGES = "messages";
const RECORD_VERSION = 1;
const IV_BYTES = 12;
const IDENTITY_TAG_BITS = 128;
const SEALING_INFO = "hushbox mail store v1";
const IDENTITY_INFO = "hushbox mail store identity v1";

let connection: Promise<IDBDatabase> | null = null;

export async function openMailStore<Item extends StoredMail>(address: string, bundle: KeyBundle): Promise<MailStore<Item>> {
  const { key, identity } = await deriveStoreKeys(address, bundle);
  const recordKey = (digest: string) => [identity, digest];
  // Arrivals only move forward, so two additions within one clock tick keep their order.
  let latestArrival = 0;

  return {
    async list() {
      const { keys, values } = await inTransaction("readonly", (messages) => ({
        keys: messages.getAllKeys(identityRange(identity)),
        values: messages.getAll(identityRange(identity)),
      }));
      const opened = await Promise.all(
        keys.map((storedKey, index) => openRecord<Item>(key, (storedKey as [string, string])[1], values[index])),
      );
      const contents = opened.filter((content) => content !== null);
      latestArrival = Math.max(latestArrival, ...contents.map((content) => content.arrivedAt));
      contents.sort((a, b) => b.arrivedAt - a.arrivedAt || a.position - b.position);
      return contents.map((content) => content.item);
    },

    async addMany(items, standIn) {
      const arrivedAt = Math.max(Date.now(), latestArrival + 1);
      const seen = new Set<string>();
      const fresh = items.filter((item) => !seen.has(item.digest) && seen.add(item.digest));
      const seal = (item: Item, position: number) =>
        sealRecord(key, item.digest, { version: RECORD_VERSION, arrivedAt, position, item });
      const records = await Promise.all(
        fresh.map((item, position) => seal(item, position).catch(() => seal(standIn(item), position))),
      );
      await inTransaction("readwrite", (messages, abort) => {
        fresh.forEach((item, index) => {
          const storedKey = recordKey(item.digest);
          const present = messages.count(storedKey);
          present.onsuccess = () => {
            if (present.result > 0) return;
            try {
              messages.add(records[index], storedKey);
            } catch (failure) {
              abort(failure);
            }
          };
        });
        return {};
      });
      latestArrival = arrivedAt;
    },

    async kept(digests) {
      const counts = await inTransaction("readonly", (messages) =>
        Object.fromEntries(digests.map((digest) => [digest, messages.count(recordKey(digest))])),
      );
      return new Set(digests.filter((digest) => counts[digest]! > 0));
    },

    async delete(digest) {
      await inTransaction("readwrite", (messages) => ({ done: messages.delete(recordKey(digest)) }));
    },
  };
}

// Every identity's mail goes with the identity: the whole database is dropped.
export async function removeMailStores(): Promise<void> {
  const open = connection;
  connection = null;
  if (open) await open.then((database) => database.close(), () => undefined);
  await requestResult(indexedDB.deleteDatabase(DATABASE));
}

// The signing key lives as long as the identity; the ratchet key may be
// replaced at a new epoch, which must not make stored mail unreadable.
async function deriveStoreKeys(address: string, bundle: KeyBundle): Promise<{ key: CryptoKey; identity: string }> {
  const material = await crypto.subtle.importKey("raw", bundle.signing.secretKey, "HKDF", false, ["deriveKey", "deriveBits"]);
  const hkdf = (info: string) => ({ name: "HKDF", hash: "SHA-256", salt: utf8Encode(address), info: utf8Encode(info) });
  const key = await crypto.subtle.deriveKey(hkdf(SEALING_INFO), material, { name: "AES-GCM", length: 256 }, false, [
    "encrypt",
    "decrypt",
  ]);
  const identity = toHex(new Uint8Array(await crypto.subtle.deriveBits(hkdf(IDENTITY_INFO), material, IDENTITY_TAG_BITS)));
  return { key, identity };
}

// The digest is bound into each record, so a record moved under another digest does not open.
async function sealRecord<Item>(key: CryptoKey, digest: string, content: SealedContent<Item>): Promise<StoredRecord> {
  const plaintext = utf8Encode(JSON.stringify(content));
  const iv = randomBytes(IV_BYTES);
  const ciphertext = await crypto.subtle.encrypt({ name: "AES-GCM", iv, additionalData: utf8Encode(digest) }, key, plaintext);
  return { iv, ciphertext: new Uint8Array(ciphertext) };
}

// A record that does not open, or that a later format wrote, is left where it is and not listed.
async function openRecord<Item extends StoredMail>(key: CryptoKey, digest: string, record: unknown): Promise<SealedContent<Item> | null> {
  if (!isStoredRecord(record)) return null;
  try {
    const plaintext = await crypto.subtle.decrypt({ name: "AES-GCM", iv: record.iv, additionalData: utf8Encode(digest) }, key, record.ciphertext);
    const content = JSON.parse(utf8Decode(new Uint8Array(plaintext))) as SealedContent<Item>;
    return content.version === RECORD_VERSION && content.item.digest === digest ? content : null;
  } catch {
    return null;
  }
}

function isStoredRecord(record: unknown): record is StoredRecord {
  const candidate = record as Partial<StoredRecord> | null;
  return candidate?.iv instanceof Uint8Array && candidate.ciphertext instanceof Uint8Array;
}

// All of one identity's keys: [identity, digest] sorts after [identity] and before [identity, []].
function identityRange(identity: string): IDBKeyRange {
  return IDBKeyRange.bound([identity], [identity, []]);
}

type RequestResults<Requests> = { [Name in keyof Requests]: Requests[Name] extends IDBRequest<infer Value> ? Value : never };

// Runs one transaction and resolves with its requests' results once it has
// committed; any failure inside aborts it whole and rejects with that failure.
async function inTransaction<Requests extends Record<string, IDBRequest>>(
  mode: IDBTransactionMode,
  issue: (messages: IDBObjectStore, abort: (failure: unknown) => void) => Requests,
): Promise<RequestResults<Requests>> {
  const transaction = (await database()).transaction(MESSAGES, mode, { durability: "strict" });
  let failure: { cause: unknown } | null = null;
  const committed = new Promise<void>((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onabort = () => reject(failure ? failure.cause : (transaction.error ?? new Error("mail store transaction aborted")));
  });
  const abort = (cause: unknown) => {
    if (failure) return;
    failure = { cause };
    transaction.abort();
  };
  let requests: Requests;
  try {
    requests = issue(transaction.objectStore(MESSAGES), abort);
  } catch (cause) {
    abort(cause);
  }
  await committed;
  return Object.fromEntries(Object.entries(requests!).map(([name, request]) => [name, request.result])) as RequestResults<Requests>;
}

function database(): Promise<IDBDatabase> {
  connection ??= new Promise<IDBDatabase>((resolve, reject) => {
    const request = indexedDB.open(DATABASE, 1);
    request.onupgradeneeded = () => request.result.createObjectStore(MESSAGES);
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
