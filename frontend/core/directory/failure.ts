// The one way every directory trust check says no: a code that screens
// branch on, and the detail they show as it is.
import type { ForkEvidence } from "./pins";

export type TrustFailureCode =
  // The answer is not an entry at all: screens treat it as no answer.
  | "unreadable"
  // The directory holds no entry for the address.
  | "absent"
  | "wrong-address"
  // The signing key is of small order or no curve point: it names no one.
  | "bad-key"
  // The leaf's signature is not its signing key's: the owner did not make it.
  | "not-signed-by-owner"
  | "malformed-head"
  | "unsigned-head"
  | "bad-signature"
  // Too few of the deployment's witnesses cosigned the head's checkpoint, or
  // none of them audits.
  | "not-witnessed"
  // A head fetched from the directory, or its newest auditing cosignature,
  // older than a day or more than minutes ahead of this clock.
  | "stale-head"
  | "future-head"
  // The leaf, or its inclusion proof, does not join the entry to the signed head.
  | "bad-proof"
  | "consistency-unavailable"
  // Two signed heads that the directory's own proof cannot join.
  | "inconsistent"
  | "two-histories"
  // This device pinned a head once and the pin is gone or older than it was.
  | "pin-lost";

export interface TrustFailure {
  code: TrustFailureCode;
  detail: string;
  // The two signed heads behind "inconsistent" and "two-histories".
  evidence?: ForkEvidence;
}

export type Refused = { ok: false } & TrustFailure;

export function refused(code: TrustFailureCode, detail: string, evidence?: ForkEvidence): Refused {
  return evidence === undefined ? { ok: false, code, detail } : { ok: false, code, detail, evidence };
}
