// What the shell tells the page, through the shell_events command: the page
// keeps one call waiting, which the shell answers when it has events. Every
// listener of the page shares that one call (a second call would displace the
// first). Events of kinds this page does not know are passed over.
import { invokeShellCommand, runningInShell } from "./fetch";
import type { NotificationTarget } from "./notify";

export type ShellEvent = { type: "notification-opened"; target: NotificationTarget };

export type ShellEventHandler = (event: ShellEvent) => void;

// After a call that failed, the page waits this long before it asks again.
export const SHELL_EVENTS_RETRY_MS = 5000;
// The shell queues at most this many; anything beyond is not from it.
const MAX_EVENTS = 64;

const handlers = new Set<ShellEventHandler>();
let polling = false;

const DIGEST = /^[0-9a-f]{64}$/;

function readEvent(value: unknown): ShellEvent | null {
  if (typeof value !== "object" || value === null) return null;
  const { type, target } = value as Record<string, unknown>;
  if (type !== "notification-opened" || typeof target !== "string") return null;
  return target === "inbox" || DIGEST.test(target) ? { type, target } : null;
}

// The events of an answer, or null when it is not an answer of the shell's.
function readEvents(answer: unknown): ShellEvent[] | null {
  if (typeof answer !== "object" || answer === null) return null;
  const { events } = answer as Record<string, unknown>;
  if (!Array.isArray(events) || events.length > MAX_EVENTS) return null;
  return events.map(readEvent).filter((event): event is ShellEvent => event !== null);
}

// A handler that throws must not keep the event from the others, nor end the listening.
function deliver(event: ShellEvent): void {
  for (const handler of [...handlers]) {
    try {
      handler(event);
    } catch {
      // The others still get the event.
    }
  }
}

async function pollWhileListened(): Promise<void> {
  polling = true;
  try {
    while (handlers.size > 0) {
      const events = readEvents(await invokeShellCommand("shell_events", {}).catch(() => null));
      if (events === null) {
        await new Promise((wake) => setTimeout(wake, SHELL_EVENTS_RETRY_MS));
        continue;
      }
      events.forEach(deliver);
    }
  } finally {
    polling = false;
  }
}

// Calls `handler` with every event from now on, until the returned function is called.
export function listenToShellEvents(handler: ShellEventHandler): () => void {
  if (!runningInShell()) return () => {};
  const listener: ShellEventHandler = (event) => handler(event);
  handlers.add(listener);
  if (!polling) void pollWhileListened();
  return () => {
    handlers.delete(listener);
  };
}
