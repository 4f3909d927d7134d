// The debounced availability check of the claim screen. Each attempt is
// keyed by the full candidate address (null while the name is invalid);
// a new key cancels the attempt in progress, so only the newest attempt can
// report, and a key equal to the current one starts nothing.
export type ClaimStatus = "idle" | "checking" | "available" | "taken" | "error";

export const CHECK_DELAY_MS = 300;

export interface AvailabilityCheck {
  update(candidate: string | null): void;
  dispose(): void;
}

export function createAvailabilityCheck(
  exists: (address: string) => Promise<boolean>,
  report: (candidate: string | null, status: ClaimStatus) => void,
  delayMs: number = CHECK_DELAY_MS,
): AvailabilityCheck {
  let current: string | null | undefined;
  let cancelCurrent = () => {};

  function start(candidate: string): () => void {
    let cancelled = false;
    const timer = setTimeout(() => {
      exists(candidate).then(
        (taken) => {
          if (!cancelled) report(candidate, taken ? "taken" : "available");
        },
        () => {
          if (!cancelled) report(candidate, "error");
        },
      );
    }, delayMs);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }

  return {
    update(candidate) {
      if (candidate === current) return;
      cancelCurrent();
      current = candidate;
      if (candidate === null) {
        cancelCurrent = () => {};
        report(null, "idle");
        return;
      }
      report(candidate, "checking");
      cancelCurrent = start(candidate);
    },
    dispose() {
      cancelCurrent();
      cancelCurrent = () => {};
    },
  };
}
