// The keys and directory status tab: what the words bring back, the signing
// key and the ratchet key of the day, the outcome of the latest own-entry
// check, a directory's refusal of the day keys, the pinned tree head and,
// once the directory has shown two histories, the two signed heads that
// prove it; and the control that locks the mailbox.
import type { BackupSource } from "../../core/backup/saveBackup";
import { fingerprint } from "../../core/bytes";
import type { KeyBundle } from "../../core/keys";
import type { ForkEvidence } from "../../core/directory/pins";
import type { SignedTreeHead } from "../../core/directory/treeHead";
import { relativeTime } from "../inbox/relativeTime";
import { StatusLine } from "../StatusLine";
import { WordsRestoreLead } from "../WordsRestoreLead";
import type { DirectoryTrust } from "./useDirectoryTrust";
import type { OwnEntryCheck, OwnKeys, ProofStatus } from "./ownEntryCheck";
import type { PublishAgain } from "./usePublishAgain";
import { KeyRow } from "./KeyRow";
import { SaveBackupRow } from "./SaveBackupRow";

export const START_OVER_TEXT = "Start over (dev only — clears local vault)";
export const LOCK_NOW_TEXT = "Lock now";

export interface StatusCardProps extends OwnEntryCheck {
  bundle: KeyBundle;
  trust: Pick<DirectoryTrust, "pinned" | "checkedAt" | "held" | "forkEvidence">;
  publication: PublishAgain;
  // The directory's text of its last refusal of the day keys, or "".
  dayKeysRefusal: string;
  // What an encrypted backup of this device is made of.
  backup: BackupSource;
  onLock(): void;
  onStartOver(): void;
}

export function StatusCard({
  bundle,
  ownEntry,
  proofStatus,
  failureReason,
  ownKeys,
  trust,
  publication,
  dayKeysRefusal,
  backup,
  onLock,
  onStartOver,
}: StatusCardProps) {
  const proof = ownEntry?.proof;
  // A blank line keeps the row's height until the directory has answered.
  const leafLine = proof ? `leaf ${proof.leafIndex} of ${proof.treeSize}` : " ";
  return (
    <div class="card">
      <h2>Keys &amp; directory status</h2>
      <WordsRestoreLead />
      <KeyRow label="Signing key" type="Ed25519">
        <div class="fp mono">{fingerprint(bundle.signing.publicKey)}</div>
      </KeyRow>
      <KeyRow label="Ratchet key" type={"MLS / HPKE · epoch " + bundle.ratchetEpoch}>
        <div class="fp mono">{fingerprint(bundle.ratchet.publicKey)}</div>
      </KeyRow>
      <KeyRow label="Key directory" type={leafLine}>
        <ProofValue status={proofStatus} ownKeys={ownKeys} />
      </KeyRow>
      <KeyRow label="Tree head" type={trust.pinned ? headLine(trust.pinned) : " "}>
        {trust.checkedAt === null ? (
          <div class="fp mono pending">not checked yet</div>
        ) : (
          <div class="fp mono">{"checked " + relativeTime(trust.checkedAt)}</div>
        )}
      </KeyRow>
      {trust.held && <ForkEvidenceRow evidence={trust.forkEvidence} />}
      {failureReason !== "" && <StatusLine error>{failureReason}</StatusLine>}
      {dayKeysRefusal !== "" && <StatusLine error>{"day keys not published: " + dayKeysRefusal}</StatusLine>}
      {ownKeys === "missing" && <PublishAgainRow publication={publication} />}
      <SaveBackupRow source={backup} />
      <button type="button" class="ghost" onClick={onLock}>
        {LOCK_NOW_TEXT}
      </button>
      {/* One press wipes this device's identity: development and test builds only. */}
      {__HUSHBOX_DEV_CONTROLS__ && (
        <button type="button" class="ghost" onClick={onStartOver}>
          {START_OVER_TEXT}
        </button>
      )}
    </div>
  );
}

// Nobody can write to an address the directory does not hold: offer to put the keys back.
function PublishAgainRow({ publication }: { publication: PublishAgain }) {
  return (
    <>
      {publication.publishing && <StatusLine>publishing…</StatusLine>}
      {publication.errorText !== "" && <StatusLine error>{publication.errorText}</StatusLine>}
      <button type="button" class="primary" disabled={publication.publishing} onClick={publication.publishAgain}>
        Publish again
      </button>
    </>
  );
}

const DANGER = { color: "var(--danger)" };

function shortRoot(head: SignedTreeHead): string {
  return head.rootHash.slice(0, 16) + "…";
}

function headLine(head: SignedTreeHead): string {
  return "size " + head.treeSize + " · root " + shortRoot(head);
}

function evidenceLine({ pinned, conflicting }: ForkEvidence): string {
  return pinned.treeSize === conflicting.treeSize
    ? "two signed heads of size " + pinned.treeSize
    : "two signed heads of sizes " + pinned.treeSize + " and " + conflicting.treeSize;
}

function ForkEvidenceRow({ evidence }: { evidence: ForkEvidence | null }) {
  if (evidence === null) {
    return (
      <KeyRow label="Fork evidence" type=" ">
        <div class="fp mono" style={DANGER}>
          stored evidence cannot be read
        </div>
      </KeyRow>
    );
  }
  return (
    <KeyRow label="Fork evidence" type={evidenceLine(evidence)}>
      <div class="fp mono" style={DANGER}>
        {"root " + shortRoot(evidence.pinned)}
        <br />
        {"root " + shortRoot(evidence.conflicting)}
      </div>
    </KeyRow>
  );
}

function ProofValue({ status, ownKeys }: { status: ProofStatus; ownKeys: OwnKeys }) {
  if (ownKeys === "replaced" || ownKeys === "missing") {
    return (
      <div class="fp mono" style={DANGER}>
        {ownKeys === "replaced" ? "entry holds other keys!" : "no entry for this address!"}
      </div>
    );
  }
  switch (status) {
    case "checking":
      return <div class="fp mono pending">verifying inclusion proof…</div>;
    case "verified":
      return (
        <div class="fp mono">
          <span class="tag" style={{ display: "inline" }}>
            proof verified locally
          </span>
        </div>
      );
    case "unproven":
      return <div class="fp mono pending">waiting for a consistency proof…</div>;
    case "failed":
      return (
        <div class="fp mono" style={{ color: "var(--danger)" }}>
          proof failed to verify!
        </div>
      );
    case "unreachable":
      return <div class="fp mono">directory-service unreachable</div>;
  }
}
