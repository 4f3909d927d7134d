// Which days' keys matter at a moment: those an identity keeps published
// ahead, those whose mailboxes it polls, those whose secrets it must have
// erased, and the days a sender tries for a recipient.
import { dayAfter, dayNumber } from "./dayKey";

// Published for today and the next 30 days, topped up at every unlock, so a
// month offline still leaves senders a key.
export const DAYS_PUBLISHED_AHEAD = 30;
// The relay keeps undelivered mail 7 days: a day's mailbox is polled, and its
// secret kept, until 8 days after that day ended.
export const DAYS_KEPT_AFTER = 8;

function daysFrom(first: string, count: number): string[] {
  return Array.from({ length: count }, (_, i) => dayAfter(first, i));
}

export function publishedDays(today: string): string[] {
  return daysFrom(today, DAYS_PUBLISHED_AHEAD + 1);
}

// From 8 days ago to tomorrow: mail a sender sealed with a clock a day ahead
// lands in tomorrow's mailbox.
export function polledDays(today: string): string[] {
  return daysFrom(dayAfter(today, -DAYS_KEPT_AFTER), DAYS_KEPT_AFTER + 2);
}

// A day ended more than 8 days ago: nothing may open its mail any more.
export function isExpired(day: string, today: string): boolean {
  const number = dayNumber(day);
  const now = dayNumber(today);
  if (number === null || now === null) throw new Error("not a day");
  return number < now - DAYS_KEPT_AFTER;
}

// Today's key first; for clock skew between sender and recipient, the day
// before, then the day after.
export function sendingDays(today: string): string[] {
  return [today, dayAfter(today, -1), dayAfter(today, 1)];
}
