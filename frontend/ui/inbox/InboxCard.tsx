// The inbox tab: the mail kept on this device, unread mail marked, checks
// for new mail on request, and one opened message in place of the list. Its
// state belongs to the mailbox, which also checks on its own.
import { useState } from "preact/hooks";
import { StatusLine } from "../StatusLine";
import { useRedrawEvery } from "../useRedrawEvery";
import type { InboxItem, OpenedItem, UnreadableItem } from "./checkMail";
import { MessageDetail, NOT_OPENED, UNREADABLE_MESSAGE } from "./MessageDetail";
import type { InboxState } from "./inboxReducer";
import { isUnread } from "./readState";
import { relativeTime } from "./relativeTime";
import { senderInitials } from "./senderInitials";
import { sizeText } from "./sizeText";
import { subjectText } from "./subjectText";
import { TrustBadge } from "./TrustBadge";
import type { InboxActions } from "./useInbox";

// Shown ages are at most this far behind the clock.
export const AGE_REDRAW_MS = 30_000;

export interface InboxCardProps {
  state: InboxState;
  actions: InboxActions;
}

export function InboxCard({ state, actions }: InboxCardProps) {
  useRedrawEvery(AGE_REDRAW_MS);
  const { selected } = state;
  if (selected) {
    return (
      <div class="card">
        <div>
          <MessageDetail item={selected} onBack={actions.back} />
        </div>
        <DeleteButton key={selected.digest} onDelete={() => actions.remove(selected)} />
      </div>
    );
  }
  return (
    <div class="card">
      <h2>Inbox</h2>
      <p class="lead">
        Every message here is decrypted locally, then checked against the sender's current key-directory entry — not
        just decrypted and trusted.
      </p>
      <button type="button" class="ghost" disabled={state.checking} onClick={actions.check}>
        {state.checking ? "checking…" : "Check for new mail"}
      </button>
      {state.lastChecked !== null && !state.checking && (
        <StatusLine>{"last checked " + relativeTime(state.lastChecked)}</StatusLine>
      )}
      {state.errorText !== "" && <StatusLine error>{state.errorText}</StatusLine>}
      {state.items.length === 0 ? (
        <div class="empty-state">{state.checking ? "polling the relay…" : "Nothing here yet."}</div>
      ) : (
        state.items.map((item) =>
          item.envelope === null ? (
            <UnreadableRow key={item.digest} item={item} onOpen={actions.open} />
          ) : (
            <MessageRow key={item.digest} item={item} onOpen={actions.open} />
          ),
        )
      )}
    </div>
  );
}

export const DELETE_QUESTION = "Delete this message? The relay no longer holds it: it cannot be brought back.";

// The device keeps the only copy, so deleting asks once.
function DeleteButton({ onDelete }: { onDelete(): void }) {
  const [asking, setAsking] = useState(false);
  if (!asking) {
    return (
      <button type="button" class="ghost" onClick={() => setAsking(true)}>
        Delete message
      </button>
    );
  }
  return (
    <div role="alertdialog" aria-label="Delete message">
      <StatusLine error>{DELETE_QUESTION}</StatusLine>
      <div style={{ display: "flex", gap: "8px" }}>
        <button type="button" class="ghost" style={{ flex: 1 }} onClick={() => setAsking(false)}>
          Keep it
        </button>
        <button type="button" class="ghost" style={{ flex: 1 }} onClick={onDelete}>
          Delete for good
        </button>
      </div>
    </div>
  );
}

function rowClass(item: InboxItem): string {
  return isUnread(item) ? "msg-row unread" : "msg-row";
}

// A dot on the avatar; its name tells a screen reader what the bold subject shows.
function UnreadMark({ item }: { item: InboxItem }) {
  return isUnread(item) ? <span class="unread-dot" role="img" aria-label="unread" /> : null;
}

function MessageRow({ item, onOpen }: { item: OpenedItem; onOpen(item: InboxItem): void }) {
  const { envelope } = item;
  return (
    <button type="button" class={rowClass(item)} onClick={() => onOpen(item)}>
      <div class="avatar">
        {senderInitials(envelope.senderAddress)}
        <UnreadMark item={item} />
      </div>
      <div class="msg-row-body">
        <div class="msg-row-top">
          <span class="msg-sender">{envelope.senderAddress}</span>
          <span class="msg-time">{relativeTime(envelope.sentAt)}</span>
        </div>
        <div class="msg-subject">{subjectText(envelope.subject)}</div>
        <div class="msg-snippet">{envelope.body}</div>
        <TrustBadge item={item} />
      </div>
    </button>
  );
}

// No sender can be named for a blob that did not open: only its size and when it came.
function UnreadableRow({ item, onOpen }: { item: UnreadableItem; onOpen(item: InboxItem): void }) {
  return (
    <button type="button" class={rowClass(item)} onClick={() => onOpen(item)}>
      <div class="avatar">
        ?
        <UnreadMark item={item} />
      </div>
      <div class="msg-row-body">
        <div class="msg-row-top">
          <span class="msg-subject">{UNREADABLE_MESSAGE}</span>
          <span class="msg-time">{relativeTime(item.arrivedAt)}</span>
        </div>
        <div class="msg-snippet">{sizeText(item.size)}</div>
        <div class="badge badge-bad">{NOT_OPENED}</div>
      </div>
    </button>
  );
}
