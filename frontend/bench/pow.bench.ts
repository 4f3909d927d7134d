// Proof-of-work benchmark for a real web view: the median time to solve the
// delivery difficulty over twenty fixed deliveries, four ways in one run.
// The awaited search (one platform SHA-256 call per counter) is the baseline;
// the script's blocking search and the WebAssembly search run on the page,
// and the worker exactly as deliveries use it, worker start-up included.
import { awaitedSearch, blockingSearch, powDifficulty, taskChallenge } from "../core/pow/pow";
import { workerSearch } from "../core/pow/powSolver";
import { type WasmSearchBuild, wasmSearch, wasmSearchBuild } from "../core/pow/powWasm";
import { type PowInput, powBenchmarkInputs } from "./pow.inputs";

type SolverName = "awaited" | "blocking" | "wasm" | "worker";

export interface PowTiming {
  medianMs: number;
  nonces: string[];
}

export type PowBenchmarkResult = Record<SolverName, PowTiming> & {
  // True when all four found the same nonce for every input.
  noncesAgree: boolean;
  // The module the page's engine searched with.
  wasmBuild: WasmSearchBuild | null;
};

const solvers: Record<SolverName, (input: PowInput) => Promise<string> | string> = {
  awaited: ({ token, blobDigest }) => awaitedSearch({ token, blobDigest, difficulty: powDifficulty }),
  blocking: ({ token, blobDigest }) => blockingSearch({ token, blobDigest, difficulty: powDifficulty }),
  wasm: ({ token, blobDigest }) => {
    const nonce = wasmSearch(taskChallenge({ token, blobDigest, difficulty: powDifficulty }), powDifficulty);
    if (nonce === null) throw new Error("the WebAssembly search did not load in this web view");
    return nonce;
  },
  worker: ({ token, blobDigest }) => workerSearch({ token, blobDigest, difficulty: powDifficulty }),
};

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// The four ways take turns on each input, so a change in the machine's
// load during the run weighs on all of them alike.
export async function runPowBenchmark(): Promise<PowBenchmarkResult> {
  const names: SolverName[] = ["awaited", "blocking", "wasm", "worker"];
  const durations: Record<SolverName, number[]> = { awaited: [], blocking: [], wasm: [], worker: [] };
  const nonces: Record<SolverName, string[]> = { awaited: [], blocking: [], wasm: [], worker: [] };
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
    wasm: timing("wasm"),
    worker: timing("worker"),
    noncesAgree: names.every((name) => nonces[name].every((nonce, i) => nonce === nonces.awaited[i])),
    wasmBuild: wasmSearchBuild(),
  };
}
