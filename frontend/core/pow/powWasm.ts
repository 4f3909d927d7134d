// The worker's proof-of-work search: the same counters as pow.ts, hashed by
// powSearch.c in WebAssembly, four counters at a time where the web view
// runs 128-bit SIMD, one at a time where it does not. Where the web view has
// no WebAssembly, or neither module loads, the script's own blocking search
// runs instead.
import { blockingSearch, type ProofOfWorkTask, taskChallenge } from "./pow";
import searchModule from "./powSearch.c?wasm";
import simdSearchModule from "./powSearch.c?wasm-simd";

interface SearchExports {
  memory: WebAssembly.Memory;
  // Where the 32-byte challenge goes in the module's memory.
  challenge(): number;
  // The first counter reaching the difficulty, or -1 past 2^53.
  solve(difficulty: number): number;
}

export type WasmSearchBuild = "simd" | "scalar";

interface LoadedSearch {
  exports: SearchExports;
  build: WasmSearchBuild;
}

// The module's layout holds a digest's 32 bytes.
const CHALLENGE_BYTES = 32;

// Loaded on first use, once: undefined until then, null if it cannot load.
let search: LoadedSearch | null | undefined;

// Compiled on the spot: the modules are a few kilobytes and this runs on a worker.
function instantiate(bytes: Uint8Array<ArrayBuffer>): SearchExports {
  return new WebAssembly.Instance(new WebAssembly.Module(bytes)).exports as unknown as SearchExports;
}

function loadSearch(): LoadedSearch | null {
  try {
    if (WebAssembly.validate(simdSearchModule)) return { exports: instantiate(simdSearchModule), build: "simd" };
  } catch {
    // The plain module is tried next.
  }
  try {
    return { exports: instantiate(searchModule), build: "scalar" };
  } catch {
    return null;
  }
}

function loadedSearch(): LoadedSearch | null {
  if (search === undefined) search = loadSearch();
  return search;
}

// Which module this page searches with, or null where neither loads.
export function wasmSearchBuild(): WasmSearchBuild | null {
  return loadedSearch()?.build ?? null;
}

// The nonce from the WebAssembly search, or null where it cannot run.
export function wasmSearch(challenge: Uint8Array, difficulty: number): string | null {
  const loaded = challenge.length === CHALLENGE_BYTES ? loadedSearch() : null;
  if (loaded === null) return null;
  const { memory, challenge: challengeAddress, solve } = loaded.exports;
  new Uint8Array(memory.buffer, challengeAddress(), CHALLENGE_BYTES).set(challenge);
  const counter = solve(difficulty);
  return counter < 0 ? null : String(counter);
}

export function nearNativeSearch(task: ProofOfWorkTask): string {
  const challenge = taskChallenge(task);
  return wasmSearch(challenge, task.difficulty) ?? blockingSearch({ challenge, difficulty: task.difficulty });
}
