// What this device remembers of the directory, per identity: the largest
// tree head it verified (the pin), the two signed heads that prove the
// directory showed two histories, once it did, and the largest size it ever
// pinned, kept apart from the pin so that a pin taken away is noticed.
import { type SignedTreeHead, treeHeadRecord } from "./treeHead";
import { readSignedTreeHead } from "./wire";

export interface ForkEvidence {
  pinned: SignedTreeHead;
  conflicting: SignedTreeHead;
}

export interface TreeHeadPins {
  pinned(): SignedTreeHead | null;
  pin(head: SignedTreeHead): void;
  // A head was pinned here once and the pin is gone, damaged or older than
  // it was: nothing may learn a pin afresh over it.
  pinLost(): boolean;
  // Held: fork evidence is stored, readable or not. Nothing clears it.
  held(): boolean;
  forkEvidence(): ForkEvidence | null;
  // The first evidence is kept; later contradictions add nothing to it.
  keepForkEvidence(evidence: ForkEvidence): void;
}

export type PinRecordName = "pinnedTreeHead" | "forkEvidence" | "pinHistory";

export const PIN_RECORD_NAMES: PinRecordName[] = ["pinnedTreeHead", "forkEvidence", "pinHistory"];

// Where pins are kept: a text per name, read and written at once.
export interface PinRecords {
  get(name: PinRecordName): string | null;
  set(name: PinRecordName, text: string): void;
}

// Each record is compact JSON. A damaged pin reads as none (and as lost once
// a pin existed); damaged evidence still holds the mailbox.
export function treeHeadPins(records: PinRecords): TreeHeadPins {
  const pinned = () => storedHead(parseStored(records.get("pinnedTreeHead")));
  const largestPinned = () => parseStored(records.get("pinHistory"));
  return {
    pinned,
    pin: (head) => {
      const largest = largestPinned();
      records.set("pinnedTreeHead", JSON.stringify(treeHeadRecord(head)));
      records.set("pinHistory", JSON.stringify(typeof largest === "number" ? Math.max(largest, head.treeSize) : head.treeSize));
    },
    pinLost: () => {
      if (records.get("pinHistory") === null) return false;
      const largest = largestPinned();
      const current = pinned();
      return typeof largest !== "number" || current === null || current.treeSize < largest;
    },
    held: () => records.get("forkEvidence") !== null,
    forkEvidence: () => {
      const stored = parseStored(records.get("forkEvidence"));
      if (typeof stored !== "object" || stored === null) return null;
      const pinned = storedHead((stored as Record<string, unknown>).pinned);
      const conflicting = storedHead((stored as Record<string, unknown>).conflicting);
      return pinned && conflicting ? { pinned, conflicting } : null;
    },
    keepForkEvidence: ({ pinned, conflicting }) => {
      if (records.get("forkEvidence") !== null) return;
      records.set("forkEvidence", JSON.stringify({ pinned: treeHeadRecord(pinned), conflicting: treeHeadRecord(conflicting) }));
    },
  };
}

// Before the sealed store the pins lived in the page's local storage, under
// these keys followed by "." and the identity's address: the sealed store
// takes them over from there once. The mailbox and the publishing screen use
// the sealed pins; pins in a storage of the page's are for checks that run
// without an open vault (a registration given no pins, the benchmarks).
const STORAGE_KEYS: Record<PinRecordName, string> = {
  pinnedTreeHead: "hushbox.pinnedTreeHead",
  forkEvidence: "hushbox.forkEvidence",
  pinHistory: "hushbox.pinHistory",
};

export function storagePinRecords(identity: string, storage: Storage): PinRecords & { remove(): void } {
  const key = (name: PinRecordName) => STORAGE_KEYS[name] + "." + identity;
  return {
    get: (name) => storage.getItem(key(name)),
    set: (name, text) => storage.setItem(key(name), text),
    remove: () => PIN_RECORD_NAMES.forEach((name) => storage.removeItem(key(name))),
  };
}

export function localTreeHeadPins(identity: string, storage: Storage = localStorage): TreeHeadPins {
  return treeHeadPins(storagePinRecords(identity, storage));
}

function parseStored(text: string | null): unknown {
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function storedHead(value: unknown): SignedTreeHead | null {
  const read = readSignedTreeHead(value);
  return read.ok ? read.head : null;
}
