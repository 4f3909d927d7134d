// Received mail kept on this device, sealed in the identity's database
// (sealedDatabase.ts), so the web view's storage holds nothing readable.
// Messages are known by the SHA-256 of the sealed bytes the relay delivered:
// the only clear text at rest is that digest (a hash of a ciphertext, so it
// says nothing of the message) beside an opaque identity tag that keeps each
// identity's mail apart.
import type { KeyBundle } from "./keys";
import { deriveIdentityKeys, identityRange, inTransaction, openValue, sealValue } from "./sealedDatabase";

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
  // Resolves with the items it added, as kept.
  addMany(items: readonly Item[], standIn: (item: Item) => Item): Promise<Item[]>;
  // Puts the item in place of the stored one of its digest, at the same place
  // in the list; an item no longer stored (deleted meanwhile) stays deleted.
  replace(item: Item): Promise<void>;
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

const RECORD_VERSION = 1;
const SEALING_INFO = "hushbox mail store v1";

export async function openMailStore<Item extends StoredMail>(address: string, bundle: KeyBundle): Promise<MailStore<Item>> {
  const { key, identity } = await deriveIdentityKeys(address, bundle, SEALING_INFO);
  const recordKey = (digest: string) => [identity, digest];
  // Arrivals only move forward, so two additions within one clock tick keep their order.
  let latestArrival = 0;

  return {
    async list() {
      const { keys, values } = await inTransaction("messages", "readonly", (messages) => ({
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
        sealValue(key, item.digest, { version: RECORD_VERSION, arrivedAt, position, item });
      const sealWith = (item: Item, position: number) => seal(item, position).then((record) => ({ item, record }));
      const sealed = await Promise.all(
        fresh.map((item, position) => sealWith(item, position).catch(() => sealWith(standIn(item), position))),
      );
      const added: Item[] = [];
      await inTransaction("messages", "readwrite", (messages, abort) => {
        for (const { item, record } of sealed) {
          const storedKey = recordKey(item.digest);
          const present = messages.count(storedKey);
          present.onsuccess = () => {
            if (present.result > 0) return;
            try {
              messages.add(record, storedKey);
              added.push(item);
            } catch (failure) {
              abort(failure);
            }
          };
        }
        return {};
      });
      latestArrival = arrivedAt;
      return added;
    },

    async replace(item) {
      const storedKey = recordKey(item.digest);
      const { stored } = await inTransaction("messages", "readonly", (messages) => ({ stored: messages.get(storedKey) }));
      const content = await openRecord<Item>(key, item.digest, stored);
      if (content === null) return;
      const record = await sealValue(key, item.digest, { ...content, item });
      await inTransaction("messages", "readwrite", (messages, abort) => {
        const present = messages.count(storedKey);
        present.onsuccess = () => {
          if (present.result === 0) return;
          try {
            messages.put(record, storedKey);
          } catch (failure) {
            abort(failure);
          }
        };
        return {};
      });
    },

    async kept(digests) {
      const counts = await inTransaction("messages", "readonly", (messages) =>
        Object.fromEntries(digests.map((digest) => [digest, messages.count(recordKey(digest))])),
      );
      return new Set(digests.filter((digest) => counts[digest]! > 0));
    },

    async delete(digest) {
      await inTransaction("messages", "readwrite", (messages) => ({ done: messages.delete(recordKey(digest)) }));
    },
  };
}

// A record that does not open (one moved under another digest does not), or
// that a later format wrote, is left where it is and not listed.
async function openRecord<Item extends StoredMail>(key: CryptoKey, digest: string, record: unknown): Promise<SealedContent<Item> | null> {
  const content = (await openValue(key, digest, record)) as SealedContent<Item> | undefined;
  return content?.version === RECORD_VERSION && content.item?.digest === digest ? content : null;
}

