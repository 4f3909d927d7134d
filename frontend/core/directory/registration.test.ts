import { ed25519 } from "@noble/curves/ed25519.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { toHex } from "../bytes";
import { generateKeyBundle, type KeyBundle } from "../keys";
import {
  type DirectoryStandIn,
  ed25519Verifies,
  powZeroBits,
  signLeaf,
  type StandInLeaf,
  StandInLog,
  startDirectoryStandIn,
  unsignedLeaf,
} from "../testing/directoryStandIn";
import { FakePowWorker } from "../testing/fakePowWorker";
import type { ReceivedRequest } from "../testing/httpServer";
import { localTreeHeadPins } from "./pins";
import { CONFIRMATION_WAITS_MS, NOT_CONFIRMED, registerKeys } from "./registration";

describe("registerKeys against a directory on the loopback", () => {
  const address = "gina@hushbox.test";
  let standIn: DirectoryStandIn;
  let bundle: KeyBundle;
  const pins = () => localTreeHeadPins(address);

  beforeAll(async () => {
    vi.stubGlobal("Worker", FakePowWorker);
    standIn = await startDirectoryStandIn();
    bundle = await generateKeyBundle();
  });
  afterAll(async () => {
    vi.unstubAllGlobals();
    await standIn.close();
  });
  beforeEach(() => {
    localStorage.clear();
    standIn.lie = null;
    standIn.price = { announced: 16, required: 16 };
    standIn.registrations.length = 0;
    standIn.log = new StandInLog().append(
      ...["ann", "ben", "cyd"].map((name, i) =>
        signLeaf(
          {
            address: name + "@hushbox.test",
            signingPublicKey: toHex(ed25519.getPublicKey(new Uint8Array(32).fill(i + 1))),
            ratchetPublicKey: "0" + i + "ab".repeat(31),
            ratchetEpoch: 0,
          },
          new Uint8Array(32).fill(i + 1),
        ),
      ),
    );
  });

  const leafOf = (keys: KeyBundle, ratchetEpoch = keys.ratchetEpoch): StandInLeaf =>
    signLeaf(
      { address, signingPublicKey: toHex(keys.signing.publicKey), ratchetPublicKey: toHex(keys.ratchet.publicKey), ratchetEpoch },
      keys.signing.secretKey,
    );

  it("proves possession of the signing key and pays the proof of work over the leaf, then pins the answer's head", async () => {
    const entry = await registerKeys(address, bundle, { baseUrl: standIn.baseUrl });
    const [body] = standIn.registrations;
    const sent = JSON.parse(body);
    expect(Object.keys(sent)).toEqual(["signingPublicKey", "ratchetPublicKey", "ratchetEpoch", "signature", "nonce"]);
    expect(body).toBe(JSON.stringify(sent));
    const leaf = unsignedLeaf(leafOf(bundle));
    expect(sent.signature).toMatch(/^[0-9a-f]{128}$/);
    expect(ed25519Verifies(sent.signingPublicKey, leaf, sent.signature)).toBe(true);
    // The first counter that reaches 16 zero bits, as decimal text without leading zeros.
    const challenge = sha256(leaf);
    expect(sent.nonce).toMatch(/^(0|[1-9][0-9]*)$/);
    expect(powZeroBits(challenge, sent.nonce)).toBeGreaterThanOrEqual(16);
    for (let counter = 0; counter < Number(sent.nonce); counter++) expect(powZeroBits(challenge, String(counter))).toBeLessThan(16);
    // The page keeps one worker, so the task is the last one handed to any.
    const { id, ...task } = FakePowWorker.created.flatMap((worker) => worker.requests).at(-1)!;
    expect(task).toEqual({ challenge, difficulty: 16 });

    expect(entry).toEqual(standIn.log.entry(address));
    expect(pins().pinned()).toEqual(standIn.log.head(4));
  });

  // The page keeps its one worker across tests, so a test counts the tasks handed to it since it began.
  const allTasks = () => FakePowWorker.created.flatMap((worker) => worker.requests);
  let tasksBefore = 0;
  beforeEach(() => {
    tasksBefore = allTasks().length;
  });
  const solvedDifficulties = () => allTasks().slice(tasksBefore).map((task) => task.difficulty);
  const paidBits = (body: string) => powZeroBits(sha256(unsignedLeaf(leafOf(bundle))), JSON.parse(body).nonce);

  it("pays the price the directory announces", async () => {
    standIn.price = { announced: 18, required: 18 };
    const entry = await registerKeys(address, bundle, { baseUrl: standIn.baseUrl });
    expect(entry).toEqual(standIn.log.entry(address));
    expect(solvedDifficulties()).toEqual([18]);
    expect(standIn.registrations).toHaveLength(1);
    expect(paidBits(standIn.registrations[0])).toBeGreaterThanOrEqual(18);
  });

  it("pays once more when the price rose between asking and registering", async () => {
    // The first registration arrives just after the price went up to 17 bits.
    let posts = 0;
    standIn.lie = (request) =>
      request.method === "POST" && posts++ === 0
        ? { status: 422, body: JSON.stringify({ error: "proof of work does not reach 17 leading zero bits", bits: 17 }) }
        : undefined;
    standIn.price = { announced: 16, required: 17 };
    const entry = await registerKeys(address, bundle, { baseUrl: standIn.baseUrl });
    expect(entry).toEqual(standIn.log.entry(address));
    expect(solvedDifficulties()).toEqual([16, 17]);
    expect(posts).toBe(2);
    expect(paidBits(standIn.registrations[0])).toBeGreaterThanOrEqual(17);
  });

  it.each<[string, unknown, number[]]>([
    ["a directory that does not announce a price", { status: 404, body: '{"error":"not found"}' }, [16]],
    ["an announced price that is not a whole number", { status: 200, body: '{"bits":"18"}' }, [16]],
    ["an announced price beyond the most a registration pays", { status: 200, body: '{"bits":40}' }, [16]],
  ])("pays the base difficulty to %s", async (_, difficultyAnswer, difficulties) => {
    standIn.lie = (request) => (request.url === "/v1/directory/difficulty" ? (difficultyAnswer as { status: number; body: string }) : undefined);
    await registerKeys(address, bundle, { baseUrl: standIn.baseUrl });
    expect(solvedDifficulties()).toEqual(difficulties);
  });

  it.each([
    ["asks more than a registration ever pays", { announced: 16, required: 30 }],
    ["still refuses the second payment", { announced: 16, required: 17 }],
  ])("fails, solving at most twice, when the directory %s", async (_, price) => {
    standIn.price = price;
    if (price.required === 17) {
      standIn.lie = (request) =>
        request.method === "POST" ? { status: 422, body: JSON.stringify({ error: "proof of work does not reach 17 leading zero bits", bits: 17 }) } : undefined;
    }
    const bits = price.required;
    await expect(registerKeys(address, bundle, { baseUrl: standIn.baseUrl })).rejects.toThrow(
      new Error(`registration failed: 422 {"error":"proof of work does not reach ${bits} leading zero bits","bits":${bits}}`),
    );
    expect(solvedDifficulties().length).toBeLessThanOrEqual(2);
    expect(pins().pinned()).toBeNull();
  });

  it.each<[string, () => unknown, string]>([
    [
      "an entry that holds other keys",
      () => new StandInLog().append(...standIn.log.leaves, leafOf(bundle, 1)).entry(address),
      "directory entry does not hold the registered keys",
    ],
    [
      "an entry under a head signed by another key",
      () => {
        const log = new StandInLog().append(...standIn.log.leaves, leafOf(bundle));
        return { ...log.entry(address), proof: { ...log.entry(address).proof, signedTreeHead: log.head(4, new Uint8Array(32).fill(9)) } };
      },
      "tree head signature does not verify",
    ],
    ["an entry for another address", () => standIn.log.entry("ann@hushbox.test"), "directory entry is for another address"],
    [
      "an entry whose leaf another key signed",
      () => new StandInLog().append(...standIn.log.leaves, signLeaf(leafOf(bundle), new Uint8Array(32).fill(9))).entry(address),
      "directory entry is not signed by its owner",
    ],
  ])("refuses a registration answered with %s, pinning nothing", async (_, answer, reason) => {
    standIn.lie = (request) => (request.method === "POST" ? { status: 200, body: JSON.stringify(answer()) } : undefined);
    await expect(registerKeys(address, bundle, { baseUrl: standIn.baseUrl })).rejects.toThrow(new Error(reason));
    if (reason !== "directory entry does not hold the registered keys") expect(pins().pinned()).toBeNull();
  });

  describe("when the directory's witnesses are slow to cosign", () => {
    let waits: number[];
    let awaiting: number;
    const options = () => ({
      baseUrl: standIn.baseUrl,
      sleep: async (ms: number) => void waits.push(ms),
      onAwaitingWitness: () => void awaiting++,
    });
    beforeEach(() => {
      waits = [];
      awaiting = 0;
    });

    const isLookup = (request: ReceivedRequest) => request.method === "GET" && request.url === "/v1/directory/" + encodeURIComponent(address);
    // Logs the registration but answers 202, and answers the address's lookups as
    // not found for the first `unwitnessedLookups`, as a directory does while its
    // witnesses have not cosigned the head that holds the entry.
    function awaitWitness(unwitnessedLookups: number, logged: (leaf: StandInLeaf) => StandInLeaf = (leaf) => leaf) {
      let lookups = 0;
      standIn.lie = (request) => {
        if (request.method === "POST") {
          standIn.log.append(logged(leafOf(bundle)));
          return { status: 202, body: JSON.stringify({ status: "registered, awaiting witness" }) };
        }
        if (isLookup(request) && lookups++ < unwitnessedLookups) return { status: 404, body: JSON.stringify({ error: "address is not in the directory" }) };
        return undefined;
      };
    }

    it("says it waits for the witness, then confirms the entry by looking its address up, backing off", async () => {
      awaitWitness(3);
      const entry = await registerKeys(address, bundle, options());
      expect(awaiting).toBe(1);
      expect(waits).toEqual(CONFIRMATION_WAITS_MS.slice(0, 4));
      expect(waits).toEqual([2000, 4000, 8000, 16000]);
      expect(entry).toEqual(standIn.log.entry(address));
      expect(pins().pinned()).toEqual(standIn.log.head(4));
    });

    it("gives up after about ten minutes of lookups, pinning nothing", async () => {
      awaitWitness(Infinity);
      await expect(registerKeys(address, bundle, options())).rejects.toThrow(new Error(NOT_CONFIRMED));
      expect(waits).toEqual(CONFIRMATION_WAITS_MS);
      expect(waits.reduce((sum, wait) => sum + wait, 0)).toBe(602_000);
      expect(pins().pinned()).toBeNull();
    });

    it("keeps looking while the directory cannot be reached", async () => {
      let lookups = 0;
      awaitWitness(0);
      const honest = standIn.lie!;
      standIn.lie = (request) => (isLookup(request) && lookups++ < 2 ? { status: 503, body: "{}" } : honest(request));
      expect(await registerKeys(address, bundle, options())).toEqual(standIn.log.entry(address));
      expect(waits).toEqual([2000, 4000, 8000]);
    });

    it("keeps looking while the entry comes under a head its witnesses have not cosigned", async () => {
      awaitWitness(0);
      const honest = standIn.lie!;
      let lookups = 0;
      standIn.lie = (request) => {
        if (!isLookup(request) || lookups++ >= 2) return honest(request);
        const entry = standIn.log.entry(address);
        const { checkpoint, ...head } = entry.proof.signedTreeHead;
        const directoryOnly = checkpoint.slice(0, checkpoint.indexOf("\u2014 witness."));
        return { status: 200, body: JSON.stringify({ ...entry, proof: { ...entry.proof, signedTreeHead: { ...head, checkpoint: directoryOnly } } }) };
      };
      expect(await registerKeys(address, bundle, options())).toEqual(standIn.log.entry(address));
      expect(waits).toEqual([2000, 4000, 8000]);
    });

    it("refuses an entry that turns up with other keys", async () => {
      awaitWitness(1, ({ signature, ...leaf }) => signLeaf({ ...leaf, ratchetPublicKey: "cd".repeat(32) }, bundle.signing.secretKey));
      await expect(registerKeys(address, bundle, options())).rejects.toThrow(new Error("directory entry does not hold the registered keys"));
      expect(waits).toEqual([2000, 4000]);
    });

    it("accepts its own entry when a repeated registration is answered 409, without waiting", async () => {
      standIn.log.append(leafOf(bundle));
      const entry = await registerKeys(address, bundle, options());
      expect(entry).toEqual(standIn.log.entry(address));
      expect(pins().pinned()).toEqual(standIn.log.head(4));
      expect([waits, awaiting]).toEqual([[], 0]);
    });

    // Someone else's entry still comes under a head the check accepts, which is pinned as any other.
    it.each<[string, (leaf: StandInLeaf) => StandInLeaf | null, boolean]>([
      [
        "holds someone else's keys",
        ({ signature, ...leaf }) => signLeaf({ ...leaf, signingPublicKey: toHex(ed25519.getPublicKey(new Uint8Array(32).fill(7))) }, new Uint8Array(32).fill(7)),
        true,
      ],
      ["is not served yet", () => null, false],
    ])("keeps the 409 when the address's entry %s", async (_, logged, headPinned) => {
      const leaf = logged(leafOf(bundle));
      if (leaf !== null) standIn.log.append(leaf);
      standIn.lie = (request) =>
        request.method === "POST"
          ? { status: 409, body: JSON.stringify({ error: "address is already claimed" }) }
          : isLookup(request) && leaf === null
            ? { status: 404, body: "{}" }
            : undefined;
      await expect(registerKeys(address, bundle, options())).rejects.toThrow(new Error('registration failed: 409 {"error":"address is already claimed"}'));
      expect(pins().pinned()).toEqual(headPinned ? standIn.log.head(4) : null);
      expect([waits, awaiting]).toEqual([[], 0]);
    });
  });
});
