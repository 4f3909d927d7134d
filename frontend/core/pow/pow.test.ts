import { createHash } from "node:crypto";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { powBenchmarkInputs } from "../../bench/pow.inputs";
import { fromHex } from "../bytes";
import { awaitedSearch, blockingSearch, leadingZeroBits, taskChallenge } from "./pow";
import simdSearchModule from "./powSearch.c?wasm-simd";
import { nearNativeSearch, type WasmSearchBuild, wasmSearch, wasmSearchBuild } from "./powWasm";
import { FakePowWorker } from "../testing/fakePowWorker";

// The search written independently of the module, on Node's own SHA-256.
function firstNonce(token: string, blobDigest: Uint8Array, difficulty: number): string {
  const challenge = createHash("sha256").update(token).update(blobDigest).digest();
  for (let counter = 0; ; counter++) {
    const hash = createHash("sha256").update(challenge).update(String(counter)).digest();
    const zeros = hash.readUInt32BE(0) === 0 ? 32 : Math.clz32(hash.readUInt32BE(0));
    if (zeros >= difficulty) return String(counter);
  }
}

function firstChallengeNonce(challenge: Uint8Array, difficulty: number): string {
  for (let counter = 0; ; counter++) {
    const hash = createHash("sha256").update(challenge).update(String(counter)).digest();
    if (leadingZeroBits(hash) >= difficulty) return String(counter);
  }
}

// A fresh copy of powWasm.ts, loaded while the web view offers `webAssembly`.
async function powWasmWhere(webAssembly: unknown): Promise<typeof import("./powWasm")> {
  vi.resetModules();
  vi.stubGlobal("WebAssembly", webAssembly);
  const fresh = await import("./powWasm");
  fresh.wasmSearchBuild();
  vi.unstubAllGlobals();
  return fresh;
}

const nativeWebAssembly = WebAssembly;

// A web view whose engine has WebAssembly without SIMD.
const withoutSimd = {
  Module: nativeWebAssembly.Module,
  Instance: nativeWebAssembly.Instance,
  validate: (): boolean => false,
};

// Each build of the search, loaded as a web view would pick it.
const searchBuilds: [WasmSearchBuild, () => Promise<typeof import("./powWasm")>][] = [
  ["simd", () => powWasmWhere(nativeWebAssembly)],
  ["scalar", () => powWasmWhere(withoutSimd)],
];

describe("leadingZeroBits", () => {
  it.each([
    ["80", 0],
    ["ff", 0],
    ["40", 1],
    ["01", 7],
    ["00", 8],
    ["0001", 15],
    ["000080", 16],
    ["00007f", 17],
    ["00000001ff", 31],
    ["000000", 24],
    ["", 0],
    ["0080000000", 8],
  ])("of %s is %i", (hex, zeros) => {
    expect(leadingZeroBits(fromHex(hex))).toBe(zeros);
  });

  it.each([
    ["000080", true],
    ["00007f", true],
    ["0001", false],
    ["00ff", false],
  ])("a hash beginning %s meets difficulty 16: %s", (hex, meets) => {
    const hash = new Uint8Array(32);
    hash.set(fromHex(hex));
    expect(leadingZeroBits(hash) >= 16).toBe(meets);
  });
});

describe("proof-of-work search", () => {
  const [first] = powBenchmarkInputs;
  let scalar: typeof import("./powWasm");

  beforeAll(async () => {
    scalar = await powWasmWhere(withoutSimd);
  });

  it("answers 0 as the text \"0\" when no zeros are asked", async () => {
    expect(await awaitedSearch({ ...first, difficulty: 0 })).toBe("0");
    expect(blockingSearch({ ...first, difficulty: 0 })).toBe("0");
  });

  // The awaited search pays one platform call per counter, far slower here
  // than in a web view, so it is compared at a lower difficulty; the blocking
  // search is held to an independent search at the delivery difficulty.
  it.each(powBenchmarkInputs.map((input, i) => [i, input] as const))(
    "finds the same first counter both ways for benchmark input %i",
    async (_, { token, blobDigest }) => {
      const awaited = await awaitedSearch({ token, blobDigest, difficulty: 8 });
      expect(awaited).toBe(firstNonce(token, blobDigest, 8));
      expect(blockingSearch({ token, blobDigest, difficulty: 8 })).toBe(awaited);
      const nonce = blockingSearch({ token, blobDigest, difficulty: 16 });
      expect(nonce).toBe(firstNonce(token, blobDigest, 16));
      expect(nonce).toMatch(/^(0|[1-9][0-9]*)$/);
      const challenge = taskChallenge({ token, blobDigest, difficulty: 16 });
      expect(wasmSearch(challenge, 16)).toBe(nonce);
      expect(scalar.wasmSearch(challenge, 16)).toBe(nonce);
      expect(nearNativeSearch({ token, blobDigest, difficulty: 16 })).toBe(nonce);
    },
  );
});

describe("proof of work over a bare challenge", () => {
  // A registration's challenge is the digest of its leaf; the counters run as for deliveries.
  const challenge = createHash("sha256").update("a canonical leaf").digest();

  it("finds the same first counter awaited, blocking and through the page's fallback", async () => {
    vi.resetModules();
    vi.stubGlobal("Worker", undefined);
    const { solve } = await import("./powSolver");
    const expected = firstChallengeNonce(challenge, 9);
    expect(await awaitedSearch({ challenge, difficulty: 9 })).toBe(expected);
    expect(blockingSearch({ challenge, difficulty: 9 })).toBe(expected);
    expect(await solve({ challenge, difficulty: 9 })).toBe(expected);
    expect(blockingSearch({ challenge, difficulty: 16 })).toBe(firstChallengeNonce(challenge, 16));
    vi.unstubAllGlobals();
  });
});

describe.each(searchBuilds)("the WebAssembly search, %s build", (build, load) => {
  const challenge = createHash("sha256").update("another canonical leaf").digest();
  let search: typeof import("./powWasm");

  beforeAll(async () => {
    search = await load();
    expect(search.wasmSearchBuild()).toBe(build);
  });

  // Past 9, 99 and 999 the counters gain a digit, and with it new padding and a new length.
  const expected = new Map<number, string>();
  it.each(Array.from({ length: 20 }, (_, difficulty) => difficulty))(
    "finds the reference's first counter at difficulty %i",
    (difficulty) => {
      if (!expected.has(difficulty)) expected.set(difficulty, firstChallengeNonce(challenge, difficulty));
      expect(search.wasmSearch(challenge, difficulty)).toBe(expected.get(difficulty));
    },
  );

  // Four counters are hashed at once, from 0: 8..11 mixes one- and two-digit
  // counters in one batch, and 96..99 ends right where 100..103 begins. Each
  // challenge's first counter sits on such a boundary.
  it.each([
    [9, 3, 55],
    [10, 3, 10],
    [11, 4, 67],
    [99, 6, 310],
    [100, 6, 213],
    [999, 9, 2260],
    [1000, 9, 949],
  ])("finds counter %i first at difficulty %i", (counter, difficulty, seed) => {
    const onBoundary = createHash("sha256").update("boundary " + seed).digest();
    expect(firstChallengeNonce(onBoundary, difficulty)).toBe(String(counter));
    expect(search.wasmSearch(onBoundary, difficulty)).toBe(String(counter));
  });
});

describe("which search runs", () => {
  const challenge = createHash("sha256").update("another canonical leaf").digest();

  afterEach(() => vi.unstubAllGlobals());

  it("is the SIMD module where the engine validates it", () => {
    expect(WebAssembly.validate(simdSearchModule)).toBe(true);
    expect(wasmSearchBuild()).toBe("simd");
  });

  const Refused = class {
    constructor() {
      throw new Error("refused in this web view");
    }
  };

  // An engine that validates the SIMD module but will not compile it.
  const sameBytes = (bytes: Uint8Array) => Buffer.from(bytes).equals(Buffer.from(simdSearchModule));
  const RefusesSimdModule = function (bytes: Uint8Array<ArrayBuffer>) {
    if (sameBytes(bytes)) throw new Error("refused in this web view");
    return new nativeWebAssembly.Module(bytes);
  };

  it.each([
    ["SIMD does not validate", withoutSimd],
    [
      "the SIMD module does not compile",
      { Module: RefusesSimdModule, Instance: nativeWebAssembly.Instance, validate: (): boolean => true },
    ],
  ])("is the plain module where %s", async (_, webAssembly) => {
    const fresh = await powWasmWhere(webAssembly);
    expect(fresh.wasmSearchBuild()).toBe("scalar");
    expect(fresh.nearNativeSearch({ challenge, difficulty: 12 })).toBe(firstChallengeNonce(challenge, 12));
  });

  // The module is loaded once per page: each case starts from a fresh one.
  it.each([
    ["the web view has no WebAssembly", undefined],
    ["no module compiles", { Module: Refused, Instance: WebAssembly.Instance, validate: (): boolean => true }],
    ["no module instantiates", { Module: WebAssembly.Module, Instance: Refused, validate: (): boolean => true }],
  ])("is the script's search when %s", async (_, webAssembly) => {
    vi.resetModules();
    vi.stubGlobal("WebAssembly", webAssembly);
    const fresh = await import("./powWasm");
    const [{ token, blobDigest }] = powBenchmarkInputs;
    expect(fresh.wasmSearch(challenge, 8)).toBeNull();
    expect(fresh.wasmSearchBuild()).toBeNull();
    expect(fresh.nearNativeSearch({ challenge, difficulty: 12 })).toBe(firstChallengeNonce(challenge, 12));
    expect(fresh.nearNativeSearch({ token, blobDigest, difficulty: 12 })).toBe(firstNonce(token, blobDigest, 12));
  });

  it("leaves a challenge of another length to the script's search", () => {
    const short = challenge.subarray(0, 16);
    expect(wasmSearch(short, 8)).toBeNull();
    expect(nearNativeSearch({ challenge: short, difficulty: 10 })).toBe(firstChallengeNonce(short, 10));
  });
});

describe("solve", () => {
  const [, { token, blobDigest }, other] = powBenchmarkInputs;

  // The solver keeps its worker for the life of the page: each test starts
  // from a freshly loaded module.
  async function freshSolver() {
    vi.resetModules();
    const { solve } = await import("./powSolver");
    return (token: string, blobDigest: Uint8Array, difficulty: number) => solve({ token, blobDigest, difficulty });
  }

  afterEach(() => {
    vi.unstubAllGlobals();
    FakePowWorker.reset();
  });

  it("searches on the page when the web view has no workers", async () => {
    vi.stubGlobal("Worker", undefined);
    const solve = await freshSolver();
    expect(await solve(token, blobDigest, 8)).toBe(firstNonce(token, blobDigest, 8));
  });

  it("hands tasks to one module worker that it keeps", async () => {
    vi.stubGlobal("Worker", FakePowWorker);
    const solve = await freshSolver();
    expect(await solve(token, blobDigest, 12)).toBe(firstNonce(token, blobDigest, 12));
    expect(await solve(other.token, other.blobDigest, 12)).toBe(firstNonce(other.token, other.blobDigest, 12));
    expect(FakePowWorker.created).toHaveLength(1);
    const [worker] = FakePowWorker.created;
    expect(worker.scriptUrl.pathname).toMatch(/\/pow\.worker\.ts$/);
    expect(worker.options).toEqual({ type: "module" });
    expect(worker.requests.map(({ id, ...task }) => task)).toEqual([
      { token, blobDigest, difficulty: 12 },
      { token: other.token, blobDigest: other.blobDigest, difficulty: 12 },
    ]);
    expect(worker.terminated).toBe(false);
  });

  it("gives each of several outstanding tasks its own answer", async () => {
    vi.stubGlobal("Worker", FakePowWorker);
    const solve = await freshSolver();
    const answers = await Promise.all([solve(token, blobDigest, 10), solve(other.token, other.blobDigest, 9)]);
    expect(answers).toEqual([firstNonce(token, blobDigest, 10), firstNonce(other.token, other.blobDigest, 9)]);
  });

  it("falls back to the page's search when the worker fails, and tries a new worker next time", async () => {
    vi.stubGlobal("Worker", FakePowWorker);
    const solve = await freshSolver();
    FakePowWorker.failWith = "could not load the worker script";
    expect(await solve(token, blobDigest, 8)).toBe(firstNonce(token, blobDigest, 8));
    expect(FakePowWorker.created[0].terminated).toBe(true);
    FakePowWorker.failWith = null;
    expect(await solve(token, blobDigest, 8)).toBe(firstNonce(token, blobDigest, 8));
    expect(FakePowWorker.created).toHaveLength(2);
    expect(FakePowWorker.created[1].requests).toHaveLength(1);
  });
});
