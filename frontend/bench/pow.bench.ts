// Proof-of-work benchmark for a real web view: the median time to solve the
// delivery difficulty over twenty fixed deliveries, three ways in one run.
// The awaited search (one platform SHA-256 call per counter) is the baseline;
// the blocking search runs once on the page and once on the worker thread
// exactly as deliveries use it, worker start-up included.
import { powDifficulty, solveProofOfWork, solveProofOfWorkSync } from "../core/pow";
import { solveInWorker } from "../core/powSolver";
import { type PowInput, powBenchmarkInputs } from "./pow.inputs";

export interface PowTiming {
  medianMs: number;
  nonces: string[];
}

export interface PowBenchmarkResult {
  awaited: PowTiming;
  blocking: PowTiming;
  worker: PowTiming;
  // True when all three found the same nonce for every input.
  noncesAgree: boolean;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

async function timeEach(solve: (input: PowInput) => Promise<string> | string): Promise<PowTiming> {
  const durations: number[] = [];
  const nonces: string[] = [];
  for (const input of powBenchmarkInputs) {
    const start = performance.now();
    nonces.push(await solve(input));
    durations.push(performance.now() - start);
  }
  return { medianMs: median(durations), nonces };
}

export async function runPowBenchmark(): Promise<PowBenchmarkResult> {
  const awaited = await timeEach(({ token, blobDigest }) => solveProofOfWork(token, blobDigest, powDifficulty));
  const blocking = await timeEach(({ token, blobDigest }) => solveProofOfWorkSync(token, blobDigest, powDifficulty));
  const worker = await timeEach(({ token, blobDigest }) => solveInWorker({ token, blobDigest, difficulty: powDifficulty }));
  const noncesAgree = awaited.nonces.every((nonce, i) => nonce === blocking.nonces[i] && nonce === worker.nonces[i]);
  return { awaited, blocking, worker, noncesAgree };
}
