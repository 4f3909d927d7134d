// How the session fares at getting the directory to prove that a newer head
// extends the one it holds. A proof that cannot be fetched is no pass: the
// newer head waits, and the next check asks again, though not before a
// back-off that grows with every failure in a row, so that a directory that
// withholds its proofs is not asked on every poll. After a few failures in a
// row the mailbox says so.
export interface HistoryProofAttempts {
  // False while the back-off after the last failure lasts.
  mayAsk(): boolean;
  failed(): void;
  // A proof came, whether or not it then verifies: one that does not is
  // evidence of two histories, which holds the mailbox on its own.
  arrived(): void;
  // Failures in a row since the last proof that arrived.
  failuresInARow(): number;
}

export const UNPROVEN_AFTER_FAILURES = 3;

const FIRST_BACK_OFF_MS = 30 * 1000;
const LONGEST_BACK_OFF_MS = 10 * 60 * 1000;

export function backOffAfter(failures: number): number {
  return failures === 0 ? 0 : Math.min(FIRST_BACK_OFF_MS * 2 ** (failures - 1), LONGEST_BACK_OFF_MS);
}

export function historyProofAttempts(now: () => number = Date.now): HistoryProofAttempts {
  let failures = 0;
  let lastFailureAt = 0;
  return {
    mayAsk: () => failures === 0 || now() - lastFailureAt >= backOffAfter(failures),
    failed: () => {
      failures += 1;
      lastFailureAt = now();
    },
    arrived: () => {
      failures = 0;
    },
    failuresInARow: () => failures,
  };
}

export function historyUnproven(attempts: HistoryProofAttempts | undefined): boolean {
  return attempts !== undefined && attempts.failuresInARow() >= UNPROVEN_AFTER_FAILURES;
}
