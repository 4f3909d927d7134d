// The worker's proof-of-work search: the same counters as pow.ts, hashed by
// powSearch.c in WebAssembly. Where the web view has no WebAssembly, or the
// module does not load, the script's own blocking search runs instead.
import { type ProofOfWorkTask, solveChallengeSync, taskChallenge } from "./pow";
import searchModule from "./powSearch.c?wasm";

interface SearchExports {
  memory: WebAssembly.Memory;
  // Where the 32-byte challenge goes in the module's memory.
  challenge(): number;
  // The first counter reaching the difficulty, or -1 past 2^53.
  solve(difficulty: number): number;
}

// The module's layout holds a digest's 32 bytes.
const CHALLENGE_BYTES = 32;

// Loaded on first use, once: undefined until then, null if it cannot load.
let search: SearchExports | null | undefined;

function loadedSearch(): SearchExports | null {
  if (search !== undefined) return search;
  try {
    // Compiled on the spot: the module is a few kilobytes and this runs on a worker.
    const instance = new WebAssembly.Instance(new WebAssembly.Module(searchModule));
    search = instance.exports as unknown as SearchExports;
  } catch {
    search = null;
  }
  return search;
}

// The nonce from the WebAssembly search, or null where it cannot run.
export function solveChallengeWasm(challenge: Uint8Array, difficulty: number): string | null {
  const loaded = challenge.length === CHALLENGE_BYTES ? loadedSearch() : null;
  if (loaded === null) return null;
  new Uint8Array(loaded.memory.buffer, loaded.challenge(), CHALLENGE_BYTES).set(challenge);
  const counter = loaded.solve(difficulty);
  return counter < 0 ? null : String(counter);
}

export function solveTaskNearNative(task: ProofOfWorkTask): string {
  const challenge = taskChallenge(task);
  return solveChallengeWasm(challenge, task.difficulty) ?? solveChallengeSync(challenge, task.difficulty);
}
