import type { TreeHeadPins } from "../../core/directory/pins";
import type { KeyBundle } from "../../core/keys";
import { StatusLine } from "../StatusLine";
import { usePublication } from "./usePublication";

export interface PublishCardProps {
  address: string;
  bundle: KeyBundle;
  // The new identity's sealed pins: the registration's answer is its first head.
  pins: TreeHeadPins;
  onDone(): void;
}

export const AWAITING_WITNESS_TEXT = "waiting for the witness";

export const CONTINUE_ANYWAY_TEXT = "Continue anyway (dev only — key won't be discoverable by others)";

export function PublishCard({ address, bundle, pins, onDone }: PublishCardProps) {
  const [publication, retry] = usePublication(address, bundle, pins, onDone);
  return (
    <div class="card">
      <h2>Writing to the key log</h2>
      <p class="lead">
        Publishing your public keys to the directory as a new, permanent entry. This takes a few seconds — the
        directory waits for the entry to actually be sequenced into the log before confirming, rather than promising
        something it hasn't done yet.
      </p>
      {publication.status === "publishing" ? (
        <StatusLine>publishing…</StatusLine>
      ) : publication.status === "awaiting-witness" ? (
        <StatusLine>{AWAITING_WITNESS_TEXT}</StatusLine>
      ) : (
        <>
          <StatusLine error>{publication.error}</StatusLine>
          <button type="button" class="primary" onClick={retry}>
            Try again
          </button>
          {/* Without an entry nobody can write to this address: development and test builds only. */}
          {__HUSHBOX_DEV_CONTROLS__ && (
            <button type="button" class="ghost" onClick={onDone}>
              {CONTINUE_ANYWAY_TEXT}
            </button>
          )}
        </>
      )}
    </div>
  );
}
