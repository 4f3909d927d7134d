// While a request waits for the shell's Tor client, the page asks the shell
// how far the client's bootstrap has come (the tor_status command), so that a
// screen can say why nothing happens yet. Nothing is asked while no request
// waits, and nothing ever again once the client is ready: it stays ready.

// How long a request waits before the page first asks, and between questions.
export const TOR_STATUS_POLL_MS = 1000;

// The percentage to show, or null when nothing waits for Tor's bootstrap.
export type TorWaitListener = (progress: number | null) => void;

export interface TorWaitWatch {
  // Counts `pending` as waiting for Tor until it settles; gives it back as is.
  track<T>(pending: Promise<T>, askStatus: () => Promise<unknown>): Promise<T>;
  subscribe(listener: TorWaitListener): () => void;
}

interface TorStatus {
  progress: number;
  ready: boolean;
}

// The shell's answer, or null for anything else: a line that guessed would mislead.
function readTorStatus(answer: unknown): TorStatus | null {
  if (typeof answer !== "object" || answer === null) return null;
  const { progress, ready } = answer as Record<string, unknown>;
  if (!Number.isInteger(progress) || (progress as number) < 0 || (progress as number) > 100) return null;
  if (typeof ready !== "boolean") return null;
  return { progress: progress as number, ready };
}

export function createTorWaitWatch(): TorWaitWatch {
  const listeners = new Set<TorWaitListener>();
  let waiting = 0;
  let ready = false;
  // The last percentage the shell gave; shown again at once when the next request waits.
  let progress: number | null = null;
  let polling = false;

  const shown = () => (waiting > 0 && !ready ? progress : null);
  const notify = () => listeners.forEach((listener) => listener(shown()));

  // The first question comes only after a while: a request that Tor serves at
  // once shows nothing and costs no question.
  async function poll(askStatus: () => Promise<unknown>): Promise<void> {
    polling = true;
    try {
      for (;;) {
        await new Promise((wake) => setTimeout(wake, TOR_STATUS_POLL_MS));
        if (waiting === 0 || ready) return;
        const status = readTorStatus(await Promise.resolve().then(askStatus).catch(() => null));
        if (status === null) return;
        ready = status.ready;
        progress = status.progress;
        notify();
      }
    } finally {
      polling = false;
    }
  }

  return {
    track(pending, askStatus) {
      if (ready) return pending;
      waiting += 1;
      notify();
      if (!polling) void poll(askStatus);
      return pending.finally(() => {
        waiting -= 1;
        notify();
      });
    },
    subscribe(listener) {
      listeners.add(listener);
      listener(shown());
      return () => listeners.delete(listener);
    },
  };
}

// The page's one watch: fetch.ts feeds it, the Tor line reads it.
export const torWait = createTorWaitWatch();
