// What the desktop is told about mail and about the directory. Mail: one
// notification per check at most, as much as the user's level allows, and
// never the body of a message, nor the claimed sender or subject of one that
// did not verify. Security events: always, at the critical urgency, once each.
import type { NotificationLevel } from "../identitySettings";
import type { DesktopNotification } from "../notify";

// The part of a new inbox item the decision reads: the inbox's items have
// this shape (an unreadable one has no envelope, a verified one the label "verified").
export interface ArrivedItem {
  digest: string;
  envelope: { senderAddress: string; subject: string } | null;
  label?: string;
}

export type SecurityEventKind = "own-entry-replaced" | "own-entry-missing" | "two-histories";

// `id` tells one occurrence apart from the next (e.g. the evidence's digest),
// so that an event seen at every check is notified once.
export interface SecurityEvent {
  kind: SecurityEventKind;
  id: string;
}

export const NEW_MESSAGE = "New message";
export const UNVERIFIED_MESSAGE = "A message that could not be verified";
export const newMessagesText = (count: number): string => `${count} new messages`;

export const SECURITY_TEXTS: Record<SecurityEventKind, string> = {
  "own-entry-replaced": "Someone else's keys are published for your address",
  "own-entry-missing": "Your address is missing from the key directory",
  "two-histories": "The key directory has shown two different histories",
};

// The shell refuses control characters and longer texts; mail may hold both.
const SUMMARY_LIMIT = 200;
const BODY_LIMIT = 400;

function shownText(text: string, limit: number): string {
  const plain = text.replace(/[\u0000-\u001f\u007f-\u009f]/g, " ").trim();
  return [...plain].slice(0, limit).join("");
}

function normal(summary: string, body: string, target: string): DesktopNotification {
  return { summary: shownText(summary, SUMMARY_LIMIT), body: shownText(body, BODY_LIMIT), urgency: "normal", target };
}

export function notificationFor(items: readonly ArrivedItem[], level: NotificationLevel): DesktopNotification | null {
  if (level === "off" || items.length === 0) return null;
  if (items.length > 1) return normal(newMessagesText(items.length), "", "inbox");
  const [item] = items as [ArrivedItem];
  if (item.envelope === null || item.label !== "verified") return normal(UNVERIFIED_MESSAGE, "", item.digest);
  const sender = item.envelope.senderAddress;
  switch (level) {
    case "new-message":
      return normal(NEW_MESSAGE, "", item.digest);
    case "sender":
      return normal(sender, "", item.digest);
    case "sender-and-subject":
      return normal(sender, item.envelope.subject, item.digest);
  }
}

// The notifications for the events not notified yet, and the ids notified
// from now on (those given plus these).
export function securityNotificationsFor(
  events: readonly SecurityEvent[],
  notified: ReadonlySet<string>,
): { notifications: DesktopNotification[]; notified: Set<string> } {
  const now = new Set(notified);
  const notifications: DesktopNotification[] = [];
  for (const { kind, id } of events) {
    const key = `${kind}:${id}`;
    if (now.has(key)) continue;
    now.add(key);
    notifications.push({ summary: SECURITY_TEXTS[kind], body: "", urgency: "critical", target: "inbox" });
  }
  return { notifications, notified: now };
}
