import { describe, expect, it } from "vitest";
import type { InboxItem } from "../../ui/inbox/checkMail";
import type { NotificationLevel } from "../identitySettings";
import {
  type ArrivedItem,
  notificationFor,
  type SecurityEvent,
  securityNotificationsFor,
} from "./notificationFor";

const digest = (c: string) => c.repeat(64);
const verified = (sender: string, subject: string, c = "a"): ArrivedItem => ({
  digest: digest(c),
  envelope: { senderAddress: sender, subject },
  label: "verified",
});
const unverified = (sender: string, subject: string, label: string): ArrivedItem => ({
  digest: digest("b"),
  envelope: { senderAddress: sender, subject },
  label,
});
// One of the inbox's own items: the decision takes them as they are.
const unreadable: InboxItem = { digest: digest("c"), envelope: null, size: 120, arrivedAt: 0 };

const normal = (summary: string, body: string, target: string) => ({ summary, body, urgency: "normal", target }) as const;

const alice = verified("alice@example.org", "Lunch on Friday?");
const mallory = unverified("boss@example.org", "Wire the money", "key mismatch — possible spoofing");

describe("the notification for the new mail of one check", () => {
  const table: Array<[string, ArrivedItem[], NotificationLevel, ReturnType<typeof notificationFor>]> = [
    ["nothing new", [], "sender-and-subject", null],
    ["level off, one verified", [alice], "off", null],
    ["level off, several", [alice, mallory], "off", null],
    ["new-message, one verified", [alice], "new-message", normal("New message", "", digest("a"))],
    ["sender, one verified", [alice], "sender", normal("alice@example.org", "", digest("a"))],
    ["sender-and-subject, one verified", [alice], "sender-and-subject", normal("alice@example.org", "Lunch on Friday?", digest("a"))],
    ["new-message, one unverified", [mallory], "new-message", normal("A message that could not be verified", "", digest("b"))],
    ["sender, one unverified", [mallory], "sender", normal("A message that could not be verified", "", digest("b"))],
    ["sender-and-subject, one unverified", [mallory], "sender-and-subject", normal("A message that could not be verified", "", digest("b"))],
    ["sender-and-subject, one unreadable", [unreadable], "sender-and-subject", normal("A message that could not be verified", "", digest("c"))],
    ["new-message, several", [alice, mallory], "new-message", normal("2 new messages", "", "inbox")],
    ["sender-and-subject, several", [alice, mallory, unreadable], "sender-and-subject", normal("3 new messages", "", "inbox")],
  ];

  it.each(table)("%s", (_name, items, level, expected) => {
    expect(notificationFor(items, level)).toEqual(expected);
  });

  it("never shows a message's body", () => {
    const item = { ...alice, envelope: { ...alice.envelope!, body: "the secret body" } };
    for (const level of ["new-message", "sender", "sender-and-subject"] as const) {
      expect(JSON.stringify(notificationFor([item], level))).not.toContain("secret");
    }
  });

  it("gives the shell only texts it accepts: no control characters, within its limits", () => {
    const hostile = verified("alice@example.org", "line one\nline two\u0000\u001b[31m\u0085" + "é".repeat(500));
    const shown = notificationFor([hostile], "sender-and-subject")!;
    expect(shown.body).toMatch(/^line one line two  \[31m é+$/);
    expect([...shown.body]).toHaveLength(400);
    const long = notificationFor([verified("x".repeat(300) + "@example.org", "")], "sender")!;
    expect([...long.summary]).toHaveLength(200);
  });
});

describe("the notifications for security events", () => {
  const replaced: SecurityEvent = { kind: "own-entry-replaced", id: "leaf-1" };
  const missing: SecurityEvent = { kind: "own-entry-missing", id: "head-7" };
  const forked: SecurityEvent = { kind: "two-histories", id: "fork-1" };
  const critical = (summary: string) => ({ summary, body: "", urgency: "critical", target: "inbox" });

  it("are critical, with one text per kind, whatever the notification level", () => {
    const { notifications } = securityNotificationsFor([replaced, missing, forked], new Set());
    expect(notifications).toEqual([
      critical("Someone else's keys are published for your address"),
      critical("Your address is missing from the key directory"),
      critical("The key directory has shown two different histories"),
    ]);
  });

  it("are shown once per event, and again for a new occurrence", () => {
    const first = securityNotificationsFor([forked, forked], new Set());
    expect(first.notifications).toHaveLength(1);
    const again = securityNotificationsFor([forked], first.notified);
    expect(again.notifications).toEqual([]);
    const next = securityNotificationsFor([forked, { kind: "two-histories", id: "fork-2" }, replaced], again.notified);
    expect(next.notifications).toEqual([
      critical("The key directory has shown two different histories"),
      critical("Someone else's keys are published for your address"),
    ]);
    expect(first.notified).toEqual(new Set(["two-histories:fork-1"]));
  });
});
