// The benchmark's baseline keeper: what the inbox's store does, kept in a Map
// in memory, with nothing sealed and nothing written.
import type { InboxItem, MailKeeper } from "../../ui/inbox/checkMail";

interface Kept {
  arrivedAt: number;
  position: number;
  item: InboxItem;
}

export interface MemoryMail extends MailKeeper {
  // Newest arrival first, as the store lists.
  list(): InboxItem[];
  delete(digest: string): void;
}

export function memoryMail(): MemoryMail {
  const kept = new Map<string, Kept>();
  let latestArrival = 0;
  return {
    kept: async (digests) => new Set(digests.filter((digest) => kept.has(digest))),
    keep: async (items) => {
      const arrivedAt = Math.max(Date.now(), latestArrival + 1);
      items.forEach((item, position) => {
        if (!kept.has(item.digest)) kept.set(item.digest, { arrivedAt, position, item });
      });
      latestArrival = arrivedAt;
    },
    list: () =>
      [...kept.values()].sort((a, b) => b.arrivedAt - a.arrivedAt || a.position - b.position).map((entry) => entry.item),
    delete: (digest) => {
      kept.delete(digest);
    },
  };
}
