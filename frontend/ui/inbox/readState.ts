// Whether the owner has opened a message. New mail is kept with `readAt`
// null; mail kept before read state existed has none, and counts as read:
// its owner saw it listed already, and marking a whole inbox unread after an
// update would announce mail that is not new.
import type { InboxItem } from "./checkMail";

export function isUnread(item: InboxItem): boolean {
  return item.readAt === null;
}

export function markedUnread(item: InboxItem): InboxItem {
  return { ...item, readAt: null };
}

export function markedRead(item: InboxItem, at: number): InboxItem {
  return { ...item, readAt: at };
}
