// Proof-of-work benchmark for a real web view: the median time to solve the
// delivery difficulty over twenty fixed deliveries, three ways in one run.
// The awaited search (one platform SHA-256 call per counter) is the baseline;
// the blocking search runs once on the page and once on the worker thread
// exactly as deliveries use it, worker start-up included.
import { powDifficulty, solveProofOfWork, solveProofOfWorkSync } from "../core/pow";
import { solveInWorker } from "../core/powSolver";
import { type PowInput, powBenchmarkInputs } from "./pow.inputs";

type SolverName = "awaited" | "blocking" | "worker";

export interface PowTiming {
  medianMs: number;
  nonces: string[];
}

export type PowBenchmarkResult = Record<SolverName, PowTiming> & {
  // True when all three found the same nonce for every input.
  noncesAgree: boolean;
};

const solvers: Record<SolverName, (input: PowInput) => Promise<string> | string> = {
  awaited: ({ token, blobDigest }) => solveProofOfWork(token, blobDigest, powDifficulty),
  blocking: ({ token, blobDigest }) => solveProofOfWorkSync(token, blobDigest, powDifficulty),
  worker: ({ token, blobDigest }) => solveInWorker({ token, blobDigest, difficulty: powDifficulty }),
};

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// The three ways take turns on each input, so a change in the machine's
// load during the run weighs on all of them alike.
export async function runPowBenchmark(): Promise<PowBenchmarkResult> {
  const names: SolverName[] = ["awaited", "blocking", "worker"];
  const durations: Record<SolverName, number[]> = { awaited: [], blocking: [], worker: [] };
  const nonces: Record<SolverName, string[]> = { awaited: [], blocking: [], worker: [] };
  for (const input of powBenchmarkInputs) {
    for (const name of names) {
      const start = performance.now();
      nonces[name].push(await solvers[name](input));
      durations[name].push(performance.now() - start);
    }
  }
  const timing = (name: SolverName): PowTiming => ({ medianMs: median(durations[name]), nonces: nonces[name] });
  return {
    awaited: timing("awaited"),
    blocking: timing("blocking"),
    worker: timing("worker"),
    noncesAgree: nonces.awaited.every((nonce, i) => nonce === nonces.blocking[i] && nonce === nonces.worker[i]),
  };
}
