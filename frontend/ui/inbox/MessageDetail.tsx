// One received message in full. Anything short of "verified" is shown behind
// the warning banner, whichever of the bad labels it carries.
import type { InboxItem } from "./checkMail";
import { relativeTime } from "./relativeTime";
import { subjectText } from "./subjectText";
import { TrustBadge } from "./TrustBadge";
import { isGoodLabel } from "./trustLabel";

export const SPOOFING_WARNING =
  " This message decrypted and its own signature checks out, but that alone proves nothing — the signing key it's claiming doesn't match (or couldn't be confirmed against) what the key-transparency directory has on file for this address right now. Verify out-of-band before trusting it.";

export interface MessageDetailProps {
  item: InboxItem;
  onBack(): void;
}

export function MessageDetail({ item, onBack }: MessageDetailProps) {
  const { envelope, label } = item;
  return (
    <>
      <div class="detail-header">
        <button type="button" class="detail-back" onClick={onBack}>
          ← back
        </button>
      </div>
      {!isGoodLabel(label) && (
        <div class="spoofing-banner">
          <strong>{label + "."}</strong>
          {SPOOFING_WARNING}
        </div>
      )}
      <h2>{subjectText(envelope.subject)}</h2>
      <div class="key-row" style={{ borderTop: "none", paddingTop: 0 }}>
        <div class="label">
          From
          <div class="type mono">{envelope.senderAddress}</div>
        </div>
        <div class="fp mono" style={{ fontSize: "11px" }}>
          {relativeTime(envelope.sentAt)}
        </div>
      </div>
      <TrustBadge label={label} />
      <p style={{ margin: "20px 0 0", fontSize: "14px", lineHeight: 1.6, whiteSpace: "pre-wrap" }}>{envelope.body}</p>
    </>
  );
}
