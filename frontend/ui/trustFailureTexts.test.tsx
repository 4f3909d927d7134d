// Every way the directory trust check can say no, and what each screen shows
// for it, word for word: the inbox's label of a message, the status tab's
// directory row (with the detail on its error line) and the compose card's
// refusal to send.
import { cleanup, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import type { TrustFailureCode } from "../core/directory/failure";
import type { KeyBundle } from "../core/keys";
import { HISTORY_WAIT, sendRefusal } from "./compose/sendMessage";
import { failureLabel, type TrustLabel } from "./inbox/trustLabel";
import { refusedOwnEntry } from "./mailbox/ownEntryCheck";
import { StatusCard } from "./mailbox/StatusCard";

afterEach(cleanup);

interface Shown {
  label: TrustLabel;
  directoryRow: string;
  // The status tab's error line: the check's detail, or none.
  errorLine: boolean;
  // What the compose card shows, as a function of the check's detail.
  refusal: (detail: string) => string;
}

const refusedProof = (detail: string) => "recipient's key directory proof failed verification -- refusing to send: " + detail;
const failedProof: Shown = { label: "directory proof failed", directoryRow: "proof failed to verify!", errorLine: true, refusal: refusedProof };

const screens: Record<TrustFailureCode, Shown> = {
  unreadable: { label: "sender not in directory", directoryRow: "directory-service unreachable", errorLine: true, refusal: refusedProof },
  absent: { label: "sender not in directory", directoryRow: "no entry for this address!", errorLine: false, refusal: (detail) => detail },
  "wrong-address": failedProof,
  "bad-key": failedProof,
  "not-signed-by-owner": failedProof,
  "malformed-head": failedProof,
  "unsigned-head": failedProof,
  "bad-signature": failedProof,
  "bad-proof": failedProof,
  "not-witnessed": failedProof,
  "stale-head": failedProof,
  "future-head": failedProof,
  // Not yet a failed proof: the message waits until the directory proves its history.
  "consistency-unavailable": {
    label: "directory history unproven",
    directoryRow: "waiting for a consistency proof…",
    errorLine: true,
    refusal: (detail) => HISTORY_WAIT + ": " + detail,
  },
  inconsistent: failedProof,
  "two-histories": failedProof,
  "pin-lost": failedProof,
};

const bundle: KeyBundle = {
  signing: { secretKey: new Uint8Array(32), publicKey: new Uint8Array(32).fill(1) },
  ratchet: { secretKey: new Uint8Array(32), publicKey: new Uint8Array(32).fill(2) },
  ratchetEpoch: 0,
};
const trust = { pinned: null, checkedAt: null, held: false, forkEvidence: null };
const publication = { publishing: false, errorText: "", publishAgain: () => undefined };
// No backup is saved here.
const backup = { address: "ann@hushbox.test", bundle, backupKey: {} as CryptoKey };
const DETAIL = "the check's own words";

describe.each(Object.entries(screens) as [TrustFailureCode, Shown][])("a check refused with %s", (code, shown) => {
  const failure = { code, detail: DETAIL };

  it(`labels the message "${shown.label}"`, () => {
    expect(failureLabel(code)).toBe(shown.label);
  });

  it(`shows "${shown.directoryRow}" in the status tab`, () => {
    render(
      <StatusCard
        bundle={bundle}
        {...refusedOwnEntry(failure, null)}
        trust={trust}
        publication={publication}
        dayKeysRefusal=""
        backup={backup}
        onLock={() => undefined}
        onStartOver={() => undefined}
      />,
    );
    expect(screen.getByText(shown.directoryRow)).toBeTruthy();
    expect(screen.queryByText(DETAIL) !== null).toBe(shown.errorLine);
  });

  it("refuses to send with its text", () => {
    expect(sendRefusal(failure)).toBe(shown.refusal(DETAIL));
  });
});
