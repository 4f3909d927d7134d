// Desktop notifications through the shell's notify command. The page hands
// over plain texts, an urgency and what a click opens; the shell adds nothing
// the page could choose (no markup, icon, sound or other actions).
import { invokeShellCommand, runningInShell } from "./fetch";

// What a click on the notification opens: the inbox, or one message by its digest.
export type NotificationTarget = "inbox" | string;

export interface DesktopNotification {
  summary: string;
  body: string;
  urgency: "normal" | "critical";
  target: NotificationTarget;
}

export type NotifyOutcome =
  | { ok: true; id: number }
  | { ok: false; code: "unavailable" | "failed"; detail: string };

export const NOTIFICATIONS_OUTSIDE_SHELL = "notifications are shown only in the desktop app";
const NO_SERVICE = "the desktop shows no notifications";
const UNREADABLE_ANSWER = "the desktop app's answer could not be read";

export async function showDesktopNotification(notification: DesktopNotification): Promise<NotifyOutcome> {
  if (!runningInShell()) return { ok: false, code: "unavailable", detail: NOTIFICATIONS_OUTSIDE_SHELL };
  const { summary, body, urgency, target } = notification;
  let answer: unknown;
  try {
    answer = await invokeShellCommand("notify", { summary, body, urgency, target });
  } catch (failure) {
    return { ok: false, code: "failed", detail: String(failure) };
  }
  if (typeof answer !== "object" || answer === null) return { ok: false, code: "failed", detail: UNREADABLE_ANSWER };
  const { outcome, id } = answer as Record<string, unknown>;
  if (outcome === "shown" && Number.isSafeInteger(id)) return { ok: true, id: id as number };
  if (outcome === "unavailable") return { ok: false, code: "unavailable", detail: NO_SERVICE };
  return { ok: false, code: "failed", detail: UNREADABLE_ANSWER };
}
