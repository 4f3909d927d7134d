// What this device remembers of the directory, per identity, beside the
// vault: the largest tree head it verified (the pin), and the two signed
// heads that prove the directory showed two histories, once it did.
import { type SignedTreeHead, treeHeadRecord } from "./treeHead";
import { readSignedTreeHead } from "./wire";

export interface ForkEvidence {
  pinned: SignedTreeHead;
  conflicting: SignedTreeHead;
}

export interface TreeHeadPins {
  pinned(): SignedTreeHead | null;
  pin(head: SignedTreeHead): void;
  // Held: fork evidence is stored, readable or not. Nothing clears it.
  held(): boolean;
  forkEvidence(): ForkEvidence | null;
  // The first evidence is kept; later contradictions add nothing to it.
  keepForkEvidence(evidence: ForkEvidence): void;
}

export const PINNED_TREE_HEAD_KEY = "hushbox.pinnedTreeHead";
export const FORK_EVIDENCE_KEY = "hushbox.forkEvidence";

// Stored as compact JSON under the key followed by "." and the identity's
// address. A damaged pin reads as none, so the next verified head replaces
// it; damaged evidence still holds the mailbox.
export function localTreeHeadPins(identity: string, storage: Storage = localStorage): TreeHeadPins {
  const pinKey = PINNED_TREE_HEAD_KEY + "." + identity;
  const evidenceKey = FORK_EVIDENCE_KEY + "." + identity;
  return {
    pinned: () => storedHead(parseStored(storage.getItem(pinKey))),
    pin: (head) => storage.setItem(pinKey, JSON.stringify(treeHeadRecord(head))),
    held: () => storage.getItem(evidenceKey) !== null,
    forkEvidence: () => {
      const stored = parseStored(storage.getItem(evidenceKey));
      if (typeof stored !== "object" || stored === null) return null;
      const pinned = storedHead((stored as Record<string, unknown>).pinned);
      const conflicting = storedHead((stored as Record<string, unknown>).conflicting);
      return pinned && conflicting ? { pinned, conflicting } : null;
    },
    keepForkEvidence: ({ pinned, conflicting }) => {
      if (storage.getItem(evidenceKey) !== null) return;
      storage.setItem(evidenceKey, JSON.stringify({ pinned: treeHeadRecord(pinned), conflicting: treeHeadRecord(conflicting) }));
    },
  };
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
