import type { ComponentChildren } from "preact";
import { fingerprint } from "../../core/bytes";
import type { NewIdentity } from "../../core/keys";
import { WordsRestoreLead } from "../WordsRestoreLead";
import { useGeneratedIdentity } from "./useGeneratedIdentity";

export interface KeysCardProps {
  onGenerated(identity: NewIdentity): void;
}

export function KeysCard({ onGenerated }: KeysCardProps) {
  const identity = useGeneratedIdentity();
  const bundle = identity?.bundle;
  return (
    <div class="card">
      <h2>Your keys were made here</h2>
      <p class="lead">
        Generated on this machine, on this device. One signing key proves you wrote a message. One ratchet key opens
        mail sent to you today and is replaced tomorrow. Only the public halves ever reach the directory.
      </p>
      <WordsRestoreLead />
      <KeyRow label="Signing key" type="Ed25519" publicKey={bundle?.signing.publicKey} />
      <KeyRow
        label="Ratchet key"
        type={"MLS / HPKE · epoch " + (bundle?.ratchetEpoch ?? 0)}
        publicKey={bundle?.ratchet.publicKey}
      />
      <button type="button" class="primary" disabled={!identity} onClick={() => identity && onGenerated(identity)}>
        Continue
      </button>
    </div>
  );
}

function KeyRow({ label, type, publicKey }: { label: string; type: string; publicKey: Uint8Array | undefined }) {
  let value: ComponentChildren;
  if (publicKey) {
    value = (
      <div class="fp mono">
        {fingerprint(publicKey)}
        <div class="tag">generated</div>
      </div>
    );
  } else {
    value = <div class="fp mono pending">generating…</div>;
  }
  return (
    <div class="key-row">
      <div class="label">
        {label}
        <div class="type">{type}</div>
      </div>
      {value}
    </div>
  );
}
