// The mailbox's desktop notifications: each check's new mail told as far as
// the identity's level allows, the session's security events told once each
// at the critical urgency whatever the level, and a click on a notification
// bringing the inbox (at its message) forward.
import { useCallback, useEffect, useRef } from "preact/hooks";
import type { NotificationLevel } from "../../core/identitySettings";
import { notificationFor, type SecurityEvent, securityNotificationsFor } from "../../core/notifications/notificationFor";
import { type NotificationTarget, showDesktopNotification } from "../../core/notify";
import { listenToShellEvents } from "../../core/shellEvents";
import type { InboxItem } from "../inbox/checkMail";

// A desktop without a notification service, or a page outside the shell, shows nothing: mail is still listed.
const show = (notification: Parameters<typeof showDesktopNotification>[0]) => void showDesktopNotification(notification).catch(() => undefined);

export function useArrivalNotifications(level: NotificationLevel): (newItems: InboxItem[]) => void {
  const latest = useRef(level);
  latest.current = level;
  return useCallback((newItems: InboxItem[]) => {
    const notification = notificationFor(newItems, latest.current);
    if (notification) show(notification);
  }, []);
}

export function useSecurityNotifications(events: SecurityEvent[]): void {
  const notified = useRef<ReadonlySet<string>>(new Set());
  const occurring = events.map((event) => event.kind + ":" + event.id).join("\n");
  useEffect(() => {
    const { notifications, notified: now } = securityNotificationsFor(events, notified.current);
    notified.current = now;
    notifications.forEach(show);
  }, [occurring]);
}

export function useNotificationClicks(open: (target: NotificationTarget) => void): void {
  const latest = useRef(open);
  latest.current = open;
  useEffect(
    () =>
      listenToShellEvents((event) => {
        if (event.type === "notification-opened") latest.current(event.target);
      }),
    [],
  );
}
