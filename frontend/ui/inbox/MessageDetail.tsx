// One received message in full. Anything short of "verified" is shown behind
// the warning banner, whichever of the bad labels it carries; a blob that did
// not open is explained instead.
import type { Envelope } from "../../core/envelope";
import { StatusLine } from "../StatusLine";
import type { InboxItem, OpenedItem, UnreadableItem } from "./checkMail";
import { relativeTime } from "./relativeTime";
import { sizeText } from "./sizeText";
import { subjectText } from "./subjectText";
import { TrustBadge } from "./TrustBadge";
import { isGoodLabel, type TrustLabel } from "./trustLabel";

export const SPOOFING_WARNING =
  " This message decrypted and its own signature checks out, but that alone proves nothing — the signing key it's claiming doesn't match (or couldn't be confirmed against) what the key-transparency directory has on file for this address right now. Verify out-of-band before trusting it.";

export const UNREADABLE_MESSAGE = "unreadable message";
export const NOT_OPENED = "could not be opened";
export const UNREADABLE_EXPLANATION =
  " Something arrived in your mailbox that does not open as a message for you: it was sealed to another key, damaged on the way, or holds no message this app can read. Nothing in it can be shown, and nobody can be named as its sender.";
export const FIRST_FORM_NOTE = "older message format — sender, recipient and time are not signed";

// Only the signed recipient is named: the sender may be genuine, but the
// message was meant for someone else and passed on as if it were new.
export function forwardedWarning(recipientAddress: string): string {
  return (
    " Its signature checks out, but the sender addressed it to " +
    recipientAddress +
    ", not to you: whoever delivered it may be passing someone else's mail on as new. Verify out-of-band before trusting it."
  );
}

export interface MessageDetailProps {
  item: InboxItem;
  onBack(): void;
}

export function MessageDetail({ item, onBack }: MessageDetailProps) {
  return (
    <>
      <div class="detail-header">
        <button type="button" class="detail-back" onClick={onBack}>
          ← back
        </button>
      </div>
      {item.envelope === null ? <UnreadableDetail item={item} /> : <OpenedDetail item={item} />}
    </>
  );
}

function OpenedDetail({ item }: { item: OpenedItem }) {
  const { envelope, label } = item;
  return (
    <>
      {!isGoodLabel(label) && (
        <div class="spoofing-banner">
          <strong>{label + "."}</strong>
          {bannerText(label, envelope)}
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
      <TrustBadge item={item} />
      {envelope.version === undefined && <StatusLine>{FIRST_FORM_NOTE}</StatusLine>}
      <p style={{ margin: "20px 0 0", fontSize: "14px", lineHeight: 1.6, whiteSpace: "pre-wrap" }}>{envelope.body}</p>
    </>
  );
}

function bannerText(label: TrustLabel, envelope: Envelope): string {
  return label === "not addressed to you" ? forwardedWarning(envelope.recipientAddress!) : SPOOFING_WARNING;
}

function UnreadableDetail({ item }: { item: UnreadableItem }) {
  return (
    <>
      <div class="spoofing-banner">
        <strong>{UNREADABLE_MESSAGE + "."}</strong>
        {UNREADABLE_EXPLANATION}
      </div>
      <h2>{"(" + UNREADABLE_MESSAGE + ")"}</h2>
      <div class="key-row" style={{ borderTop: "none", paddingTop: 0 }}>
        <div class="label">
          Size
          <div class="type mono">{sizeText(item.size)}</div>
        </div>
        <div class="fp mono" style={{ fontSize: "11px" }}>
          {relativeTime(item.arrivedAt)}
        </div>
      </div>
      <div class="badge badge-bad">{NOT_OPENED}</div>
    </>
  );
}
