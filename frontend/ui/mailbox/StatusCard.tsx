// The keys and directory status tab: the bundle's two keys and the outcome
// of the one own-entry check made on entering the mailbox.
import type { ComponentChildren } from "preact";
import { fingerprint } from "../../core/bytes";
import type { KeyBundle } from "../../core/keys";
import type { OwnEntryCheck, ProofStatus } from "./ownEntryCheck";

export const START_OVER_TEXT = "Start over (dev only — clears local vault)";

export interface StatusCardProps extends OwnEntryCheck {
  bundle: KeyBundle;
  onStartOver(): void;
}

export function StatusCard({ bundle, ownEntry, proofStatus, onStartOver }: StatusCardProps) {
  const proof = ownEntry?.proof;
  // A blank line keeps the row's height until the directory has answered.
  const leafLine = proof ? `leaf ${proof.leafIndex} of ${proof.treeSize}` : " ";
  return (
    <div class="card">
      <h2>Keys &amp; directory status</h2>
      <KeyRow label="Signing key" type="Ed25519">
        <div class="fp mono">{fingerprint(bundle.signing.publicKey)}</div>
      </KeyRow>
      <KeyRow label="Ratchet key" type={"MLS / HPKE · epoch " + bundle.ratchetEpoch}>
        <div class="fp mono">{fingerprint(bundle.ratchet.publicKey)}</div>
      </KeyRow>
      <KeyRow label="Key directory" type={leafLine}>
        <ProofValue status={proofStatus} />
      </KeyRow>
      {/* One press wipes this device's identity: development and test builds only. */}
      {__HUSHBOX_DEV_CONTROLS__ && (
        <button type="button" class="ghost" onClick={onStartOver}>
          {START_OVER_TEXT}
        </button>
      )}
    </div>
  );
}

function KeyRow({ label, type, children }: { label: string; type: string; children: ComponentChildren }) {
  return (
    <div class="key-row">
      <div class="label">
        {label}
        <div class="type" style={{ whiteSpace: "pre" }}>
          {type}
        </div>
      </div>
      {children}
    </div>
  );
}

function ProofValue({ status }: { status: ProofStatus }) {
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
