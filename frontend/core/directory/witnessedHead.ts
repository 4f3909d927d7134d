// The binding check's rules for a head's witnesses and its age: a head is
// trusted only with a checkpoint the directory signed and the deployment's
// witnesses cosigned, and one fetched from the directory only while fresh.
import { toHex } from "../bytes";
import { checkpointOrigin } from "./checkpointNote";
import { refused, type Refused } from "./failure";
import type { SignedTreeHead } from "./treeHead";
import type { VerifiedHeads } from "./verifiedHeads";
import { hashBytes } from "./wire";
import type { WitnessPolicy } from "./witnessPolicy";
import { type CheckpointFailure, verifyCheckpoint } from "./witnessQuorum";

// Where a head came from: the directory answers now, so its heads must be
// fresh; mail may be read days after it was sent, so a head it carries is
// judged on its signatures and consistency only.
export type HeadSource = "directory" | "mail";

export const STALE_AFTER_MS = 24 * 60 * 60 * 1000;
export const FUTURE_TOLERANCE_MS = 5 * 60 * 1000;

export interface WitnessKeys {
  mailDomain: string;
  directoryKey: Uint8Array | string;
  policy: WitnessPolicy;
  verified?: VerifiedHeads;
}

const NOT_WITNESSED = refused("not-witnessed", "tree head is not witnessed");

const CHECKPOINT_REFUSALS: Record<CheckpointFailure, Refused> = {
  malformed: refused("malformed-head", "tree head is malformed: checkpoint"),
  "other-tree": refused("bad-signature", "checkpoint is not for the signed tree head"),
  unsigned: refused("bad-signature", "checkpoint is not signed by the directory"),
  "bad-signature": refused("bad-signature", "checkpoint signature does not verify"),
  "bad-cosignature": refused("bad-signature", "witness cosignature does not verify"),
  "not-witnessed": NOT_WITNESSED,
};

// When the newest auditing witness of the quorum cosigned the head, in
// milliseconds, or why the head is not witnessed.
export function checkWitnesses(head: SignedTreeHead, { mailDomain, directoryKey, policy, verified }: WitnessKeys): number | Refused {
  if (head.checkpoint === undefined) return { ...NOT_WITNESSED };
  const key = hashBytes(directoryKey);
  if (key === null) return { ...CHECKPOINT_REFUSALS.unsigned };
  const keys = [toHex(key), mailDomain, JSON.stringify(policy)].join(" ");
  const remembered = verified?.checkpointAuditedAt(head.checkpoint, keys);
  if (remembered !== undefined) return remembered;
  const check = verifyCheckpoint(head.checkpoint, head, { origin: checkpointOrigin(mailDomain), directoryKey: key, policy });
  if (!check.ok) return { ...CHECKPOINT_REFUSALS[check.failure] };
  verified?.rememberCheckpoint(head.checkpoint, keys, check.auditedAt);
  return check.auditedAt;
}

// A directory that stops refreshing its head, or whose witnesses stopped
// cosigning, could otherwise freeze what a client sees.
export function freshnessFailure(head: SignedTreeHead, auditedAt: number, now: number): Refused | null {
  const newest = Math.max(head.timestamp, auditedAt);
  const oldest = Math.min(head.timestamp, auditedAt);
  if (newest > now + FUTURE_TOLERANCE_MS) return refused("future-head", "tree head is from the future");
  if (oldest < now - STALE_AFTER_MS) return refused("stale-head", "tree head is stale");
  return null;
}
