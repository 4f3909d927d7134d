import { ed25519 } from "@noble/curves/ed25519.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { fromHex, toHex, utf8Encode } from "./bytes";
import { fetchDirectoryEntry } from "./directory";
import { directoryPublicKey } from "./settings";
import consistency from "./testdata/merkle-consistency-transparency-dev.json";
import inclusion from "./testdata/merkle-inclusion-transparency-dev.json";
import { testDirectoryPublicKey } from "./testing/directoryKey";
import {
  type DirectoryStandIn,
  leafHashOf,
  signHead,
  type StandInHead,
  type StandInLeaf,
  StandInLog,
  startDirectoryStandIn,
} from "./testing/directoryStandIn";
import type { ReceivedRequest } from "./testing/httpServer";
import {
  checkDirectoryEntry,
  entryLeafBytes,
  entryLeafHash,
  fetchConsistencyProof,
  fetchTreeHead,
  localTreeHeadPins,
  reconcileTreeHead,
  type SignedTreeHead,
  type TransparencyOptions,
  verifyConsistencyProof,
  verifiedHeads,
  verifyStrictInclusionProof,
  verifyTreeHead,
} from "./transparency";

function person(name: string, seed: number): StandInLeaf {
  return {
    address: name + "@hushbox.test",
    signingPublicKey: toHex(ed25519.getPublicKey(new Uint8Array(32).fill(seed))),
    ratchetPublicKey: toHex(sha256(utf8Encode(name))),
    ratchetEpoch: 0,
  };
}

const alice = person("alice", 1);
const bob = person("bob", 2);
const carol = person("carol", 3);
const dave = person("dave", 4);
const mallory = person("mallory", 5);
const otherDirectoryKey = new Uint8Array(32).fill(9);

describe("verifyConsistencyProof", () => {
  // RFC 9162 section 2.1.4.2 cases from transparency-dev, with their conventions: a proof from the
  // empty tree is false, equal sizes need an empty path and byte-equal roots, the chain's hashes are 32 bytes.
  it.each(consistency.cases)("$sourceFile: $desc", ({ size1, size2, root1, root2, path, valid }) => {
    expect(verifyConsistencyProof(size1, size2, fromHex(root1), fromHex(root2), path.map(fromHex))).toBe(valid);
    expect(verifyConsistencyProof(BigInt(size1), BigInt(size2), root1, root2, path)).toBe(valid);
  });

  const [happy] = consistency.cases.filter(({ desc, size1, size2 }) => desc === "happy path" && size1 === 6 && size2 === 8);
  it.each<[string, () => boolean]>([
    ["a fractional size", () => verifyConsistencyProof(6.5, 8, happy.root1, happy.root2, happy.path)],
    ["a negative size", () => verifyConsistencyProof(-6, 8, happy.root1, happy.root2, happy.path)],
    ["sizes given as text", () => verifyConsistencyProof("6" as never, "8" as never, happy.root1, happy.root2, happy.path)],
    ["a path that is no array", () => verifyConsistencyProof(6, 8, happy.root1, happy.root2, null as never)],
    ["a path element that is neither bytes nor text", () => verifyConsistencyProof(6, 8, happy.root1, happy.root2, [5, ...happy.path.slice(1)] as never)],
    ["upper-case hexadecimal", () => verifyConsistencyProof(6, 8, happy.root1.toUpperCase(), happy.root2, happy.path)],
    ["a root that is not hexadecimal", () => verifyConsistencyProof(6, 8, "zz" + happy.root1.slice(2), happy.root2, happy.path)],
    ["a missing root", () => verifyConsistencyProof(6, 8, undefined as never, happy.root2, happy.path)],
  ])("answers false, without throwing, for %s", (_, call) => {
    expect(call()).toBe(false);
  });
});

describe("verifyStrictInclusionProof", () => {
  // The same transparency-dev inclusion cases as the lenient check, here with every verdict as the file
  // gives it: "empty root and leaf" is false, since every hash must be 32 bytes.
  it.each(inclusion.cases)("$sourceFile: $desc", ({ leafIndex, treeSize, leafHash, path, rootHash, valid }) => {
    expect(verifyStrictInclusionProof(leafIndex, treeSize, fromHex(leafHash), path.map(fromHex), fromHex(rootHash))).toBe(valid);
    expect(verifyStrictInclusionProof(BigInt(leafIndex), BigInt(treeSize), leafHash, path, rootHash)).toBe(valid);
  });
});

describe("leaf and tree head bytes", () => {
  it("writes the canonical leaf and hashes it with the leaf prefix", () => {
    const leaf = { ...alice, ratchetEpoch: 7 };
    expect(new TextDecoder().decode(entryLeafBytes(leaf))).toBe(
      `{"address":"alice@hushbox.test","signingPublicKey":"${alice.signingPublicKey}","ratchetPublicKey":"${alice.ratchetPublicKey}","ratchetEpoch":7}`,
    );
    expect(toHex(entryLeafHash(leaf))).toBe(leafHashOf(leaf).toString("hex"));
  });

  it("pins the directory key the deployment compiled in", () => {
    expect(directoryPublicKey).toBe(toHex(testDirectoryPublicKey));
  });

  const head = signHead(3, toHex(sha256(utf8Encode("root"))), 1_700_000_000_123);
  it("verifies a head that Node signed, under the key as bytes or as text", () => {
    expect(verifyTreeHead(head, testDirectoryPublicKey)).toBe(true);
    expect(verifyTreeHead(head, directoryPublicKey)).toBe(true);
    expect(verifyTreeHead(signHead(2 ** 53 - 1, head.rootHash, 2 ** 53 - 1), directoryPublicKey)).toBe(true);
  });

  it.each<[string, SignedTreeHead, Uint8Array | string]>([
    ["another directory's key", head, ed25519.getPublicKey(otherDirectoryKey)],
    ["a changed size", { ...head, treeSize: 4 }, directoryPublicKey],
    ["a changed root", { ...head, rootHash: "00" + head.rootHash.slice(2) }, directoryPublicKey],
    ["a changed timestamp", { ...head, timestamp: head.timestamp + 1 }, directoryPublicKey],
    ["a signature in upper case", { ...head, signature: head.signature.toUpperCase() }, directoryPublicKey],
    ["a fractional size", { ...head, treeSize: 3.5 }, directoryPublicKey],
    ["a size beyond 2^53", { ...head, treeSize: 2 ** 64 }, directoryPublicKey],
    ["no signature", { ...head, signature: undefined as never }, directoryPublicKey],
    ["an empty key", head, ""],
    ["a key of 31 bytes", head, testDirectoryPublicKey.subarray(1)],
    ["a key that is no curve point", head, "02" + "00".repeat(31)],
    ["no head at all", null as never, directoryPublicKey],
  ])("refuses a head checked against %s", (_, changed, key) => {
    expect(verifyTreeHead(changed, key)).toBe(false);
  });
});

describe("checking entries against a directory on the loopback", () => {
  let standIn: DirectoryStandIn;
  let options: TransparencyOptions;
  let consistencyFetches: [number, number][];
  const identity = "gina@hushbox.test";
  const pins = () => localTreeHeadPins(identity);
  const headOf = (head: StandInHead): SignedTreeHead => ({ ...head });

  beforeAll(async () => {
    standIn = await startDirectoryStandIn();
  });
  afterAll(() => standIn.close());
  beforeEach(() => {
    localStorage.clear();
    standIn.log = new StandInLog().append(alice, bob, carol);
    standIn.lie = null;
    consistencyFetches = [];
    // As the open mailbox checks: with the session's memory of what verified, so that every
    // verdict below also holds once that memory has seen the honest heads.
    options = {
      pins: pins(),
      verified: verifiedHeads(),
      fetchConsistency: (from, to) => {
        consistencyFetches.push([from, to]);
        return fetchConsistencyProof(from, to, standIn.baseUrl);
      },
    };
  });

  async function lookUp(address: string) {
    return checkDirectoryEntry(address, await fetchDirectoryEntry(address, standIn.baseUrl), options);
  }

  function isLookupOf(request: ReceivedRequest, address: string): boolean {
    return request.method === "GET" && request.url === "/v1/directory/" + encodeURIComponent(address);
  }

  // Answers lookups of bob with the honest entry as `edit` rewrites it.
  function lieAboutBob(edit: (entry: ReturnType<StandInLog["entry"]>) => unknown) {
    standIn.lie = (request) =>
      isLookupOf(request, bob.address) ? { status: 200, body: JSON.stringify(edit(standIn.log.entry(bob.address))) } : undefined;
  }

  it("accepts an honest entry and pins its head", async () => {
    const check = await lookUp(bob.address);
    expect(check).toEqual({ ok: true, entry: standIn.log.entry(bob.address), head: headOf(standIn.log.head()) });
    expect(pins().pinned()).toEqual(standIn.log.head());
    expect(localStorage.getItem("hushbox.pinnedTreeHead." + identity)).toBe(JSON.stringify(standIn.log.head()));
  });

  it("moves the pin to a larger head along a verified consistency proof", async () => {
    expect((await lookUp(bob.address)).ok).toBe(true);
    standIn.log.append(dave, mallory);
    expect(await lookUp(alice.address)).toMatchObject({ ok: true, head: standIn.log.head() });
    expect(pins().pinned()).toEqual(standIn.log.head());
  });

  it("accepts an entry proven against an older head consistent with the pin, and keeps the pin", async () => {
    standIn.log.append(dave);
    expect((await lookUp(dave.address)).ok).toBe(true);
    lieAboutBob(() => standIn.log.entry(bob.address, 2));
    expect(await lookUp(bob.address)).toMatchObject({ ok: true, head: standIn.log.head(2) });
    expect(pins().pinned()).toEqual(standIn.log.head(4));
  });

  it("never moves the pin back when another check moved it while a proof was on its way", async () => {
    options.pins.pin(headOf(standIn.log.head(2)));
    standIn.log.append(dave);
    const fetchProof = options.fetchConsistency!;
    options.fetchConsistency = async (from, to) => {
      if (from === 2 && to === 3) options.pins.pin(headOf(standIn.log.head(4)));
      return fetchProof(from, to);
    };
    expect(await checkDirectoryEntry(bob.address, standIn.log.entry(bob.address, 3), options)).toMatchObject({ ok: true });
    expect(pins().pinned()).toEqual(standIn.log.head(4));
  });

  it("reconciles the directory's current head with the pin", async () => {
    expect(await reconcileTreeHead(await fetchTreeHead(standIn.baseUrl), options)).toEqual({ ok: true, head: standIn.log.head() });
    standIn.log.append(dave);
    expect(await reconcileTreeHead(await fetchTreeHead(standIn.baseUrl), options)).toEqual({ ok: true, head: standIn.log.head() });
    expect(pins().pinned()).toEqual(standIn.log.head());
    expect(await reconcileTreeHead({ ...standIn.log.head(), rootHash: "AB".repeat(32) }, options)).toEqual({
      ok: false,
      reason: "tree head is malformed: rootHash",
    });
  });

  it("joins the heads of one session to the pin once, and a check without the session's memory again", async () => {
    options.pins.pin(headOf(standIn.log.head(2)));
    standIn.log.append(dave);
    expect((await lookUp(bob.address)).ok).toBe(true);
    // Mail that carries the head the pin was at: already joined to the new pin.
    expect(await reconcileTreeHead(standIn.log.head(2), options)).toMatchObject({ ok: true });
    // Another identity of this session starting from the same head.
    const otherPins = localTreeHeadPins("hal@hushbox.test");
    otherPins.pin(headOf(standIn.log.head(2)));
    expect(await checkDirectoryEntry(bob.address, standIn.log.entry(bob.address), { ...options, pins: otherPins })).toMatchObject({ ok: true });
    expect(otherPins.pinned()).toEqual(standIn.log.head());
    expect(consistencyFetches).toEqual([[2, 4]]);

    expect(await reconcileTreeHead(standIn.log.head(2), { ...options, verified: undefined })).toMatchObject({ ok: true });
    expect(consistencyFetches).toEqual([[2, 4], [2, 4]]);
  });

  it("remembers only what verified, under the key it verified with", async () => {
    options.pins.pin(headOf(standIn.log.head(2)));
    standIn.log.append(dave);
    answerConsistency(2, 4, [toHex(sha256(utf8Encode("made up")))]);
    expect(await lookUp(bob.address)).toEqual({ ok: false, reason: "tree head is not consistent with the pinned head" });
    standIn.lie = null;
    expect((await lookUp(bob.address)).ok).toBe(true);
    expect(consistencyFetches).toEqual([[2, 4], [2, 4]]);

    // The session has verified the current head under the deployment's key; under another it is no head.
    const otherPins = localTreeHeadPins("hal@hushbox.test");
    otherPins.pin(headOf(standIn.log.head(2)));
    expect(await reconcileTreeHead(standIn.log.head(), { ...options, pins: otherPins, directoryKey: ed25519.getPublicKey(otherDirectoryKey) })).toEqual({
      ok: false,
      reason: "tree head signature does not verify",
    });
    // Nor is a head re-signed at another moment with the verified head's signature.
    expect(await reconcileTreeHead({ ...standIn.log.head(), timestamp: standIn.log.head().timestamp + 1 }, { ...options, pins: otherPins })).toEqual({
      ok: false,
      reason: "tree head signature does not verify",
    });
    expect(otherPins.pinned()).toEqual(standIn.log.head(2));
  });

  // Answers every consistency request with this proof, whatever was asked.
  function answerConsistency(from: number, to: number, hashes: string[]) {
    standIn.lie = (request) =>
      request.url.startsWith("/v1/directory/consistency") ? { status: 200, body: JSON.stringify({ from, to, hashes }) } : undefined;
  }

  const forkedLog = () => new StandInLog().append(alice, bob, { ...carol, signingPublicKey: mallory.signingPublicKey });

  it.each<[string, () => Promise<void> | void, string]>([
    [
      "a substituted key with a valid proof of another leaf",
      () => lieAboutBob((entry) => ({ ...entry, signingPublicKey: mallory.signingPublicKey })),
      "leaf hash does not match the entry",
    ],
    [
      "a substituted key with its own leaf hash and another leaf's proof",
      () =>
        lieAboutBob((entry) => {
          const forged = { ...entry, signingPublicKey: mallory.signingPublicKey };
          return { ...forged, proof: { ...entry.proof, merkleLeafHash: leafHashOf(forged).toString("hex") } };
        }),
      "inclusion proof does not verify",
    ],
    [
      "the empty-hash one-leaf proof",
      () => lieAboutBob((entry) => ({ ...entry, proof: { leafIndex: 0, treeSize: 1, merkleLeafHash: "", hashes: [], rootHash: "" } })),
      "directory entry is malformed: proof.merkleLeafHash",
    ],
    ["another address's entry", () => lieAboutBob(() => standIn.log.entry(carol.address)), "directory entry is for another address"],
    ["an entry without its address", () => lieAboutBob(({ address, ...entry }) => entry), "directory entry is malformed: address"],
    [
      "a key in upper case",
      () => lieAboutBob((entry) => ({ ...entry, ratchetPublicKey: entry.ratchetPublicKey.toUpperCase() })),
      "directory entry is malformed: ratchetPublicKey",
    ],
    ["a fractional epoch", () => lieAboutBob((entry) => ({ ...entry, ratchetEpoch: 0.5 })), "directory entry is malformed: ratchetEpoch"],
    [
      "a leaf index as text",
      () => lieAboutBob((entry) => ({ ...entry, proof: { ...entry.proof, leafIndex: "1" } })),
      "directory entry is malformed: proof.leafIndex",
    ],
    [
      "a proof without a signed head",
      () => lieAboutBob(({ proof: { signedTreeHead, ...proof }, ...entry }) => ({ ...entry, proof })),
      "directory entry has no signed tree head",
    ],
    [
      "a head without its signature",
      () => lieAboutBob((entry) => ({ ...entry, proof: { ...entry.proof, signedTreeHead: { ...entry.proof.signedTreeHead, signature: undefined } } })),
      "tree head is not signed",
    ],
    [
      "a head signed by another key",
      () => lieAboutBob((entry) => ({ ...entry, proof: { ...entry.proof, signedTreeHead: standIn.log.head(3, otherDirectoryKey) } })),
      "tree head signature does not verify",
    ],
    [
      "a head whose timestamp changed after signing",
      () =>
        lieAboutBob((entry) => ({
          ...entry,
          proof: { ...entry.proof, signedTreeHead: { ...entry.proof.signedTreeHead, timestamp: entry.proof.signedTreeHead.timestamp + 1 } },
        })),
      "tree head signature does not verify",
    ],
    [
      "a proof for a tree other than the signed head's",
      () => {
        standIn.log.append(dave);
        lieAboutBob((entry) => ({ ...entry, proof: { ...entry.proof, signedTreeHead: standIn.log.head(3) } }));
      },
      "inclusion proof is not for the signed tree head",
    ],
    [
      "a small-order signing key",
      () => void (standIn.log = new StandInLog().append(alice, { ...bob, signingPublicKey: "01" + "00".repeat(31) }, carol)),
      "signing key is of small order",
    ],
    [
      "a signing key that is no curve point",
      () => void (standIn.log = new StandInLog().append(alice, { ...bob, signingPublicKey: "02" + "00".repeat(31) }, carol)),
      "signing key is not a valid point",
    ],
    [
      "a head rolled back behind the pin, the directory unable to prove it",
      async () => {
        standIn.log.append(dave);
        expect((await lookUp(dave.address)).ok).toBe(true);
        standIn.log = forkedLog();
      },
      "consistency proof could not be fetched: consistency fetch failed: 400",
    ],
    [
      "a head rolled back behind the pin, with a made-up consistency proof",
      async () => {
        standIn.log.append(dave);
        expect((await lookUp(dave.address)).ok).toBe(true);
        standIn.log = forkedLog();
        answerConsistency(3, 4, [toHex(sha256(utf8Encode("made up")))]);
      },
      "tree head is not consistent with the pinned head",
    ],
    [
      "a larger head that does not extend the pin",
      async () => {
        expect((await lookUp(alice.address)).ok).toBe(true);
        standIn.log = forkedLog().append(dave);
        answerConsistency(3, 4, standIn.log.consistency(3, 4));
      },
      "tree head is not consistent with the pinned head",
    ],
    [
      "a consistency answer for other sizes",
      async () => {
        expect((await lookUp(alice.address)).ok).toBe(true);
        standIn.log.append(dave);
        answerConsistency(2, 4, standIn.log.consistency(2, 4));
      },
      "consistency proof could not be fetched: consistency answer is malformed",
    ],
    [
      "two different roots for one size",
      async () => {
        expect((await lookUp(alice.address)).ok).toBe(true);
        standIn.log = forkedLog();
      },
      "directory showed two histories",
    ],
  ])("detects %s", async (_, prepare, reason) => {
    await prepare();
    expect(await lookUp(bob.address)).toEqual({ ok: false, reason });
  });

  it("keeps both signed heads of a fork and holds the mailbox from then on", async () => {
    expect((await lookUp(alice.address)).ok).toBe(true);
    const honestHead = standIn.log.head();
    standIn.log = forkedLog();
    expect(await lookUp(bob.address)).toEqual({ ok: false, reason: "directory showed two histories" });
    expect(pins().held()).toBe(true);
    expect(pins().forkEvidence()).toEqual({ pinned: honestHead, conflicting: standIn.log.head() });
    expect(verifyTreeHead(pins().forkEvidence()!.pinned, directoryPublicKey)).toBe(true);
    expect(verifyTreeHead(pins().forkEvidence()!.conflicting, directoryPublicKey)).toBe(true);

    standIn.log = new StandInLog().append(alice, bob, carol, dave);
    expect(await lookUp(alice.address)).toEqual({ ok: false, reason: "directory showed two histories" });
    expect(await reconcileTreeHead(await fetchTreeHead(standIn.baseUrl), options)).toEqual({
      ok: false,
      reason: "directory showed two histories",
    });
    expect(pins().pinned()).toEqual(honestHead);
    expect(pins().forkEvidence()!.pinned).toEqual(honestHead);
    expect(localTreeHeadPins("alice@hushbox.test").held()).toBe(false);
  });

  it("re-pins over a damaged pin and stays held over damaged evidence", async () => {
    localStorage.setItem("hushbox.pinnedTreeHead." + identity, '{"treeSize":3,');
    expect(pins().pinned()).toBeNull();
    expect((await lookUp(bob.address)).ok).toBe(true);
    expect(pins().pinned()).toEqual(standIn.log.head());

    localStorage.setItem("hushbox.forkEvidence." + identity, "[]");
    expect(pins().held()).toBe(true);
    expect(pins().forkEvidence()).toBeNull();
    expect(await lookUp(bob.address)).toEqual({ ok: false, reason: "directory showed two histories" });
  });
});

describe("pin storage", () => {
  const head = (size: number) => signHead(size, toHex(sha256(utf8Encode("root " + size))), 1_700_000_000_000 + size);
  beforeEach(() => localStorage.clear());

  it.each(["", "not json", "null", "[]", '{"treeSize":-1}', JSON.stringify({ ...head(3), rootHash: "x" })])(
    "reads the stored pin %j as none",
    (stored) => {
      localStorage.setItem("hushbox.pinnedTreeHead.a@hushbox.test", stored);
      expect(localTreeHeadPins("a@hushbox.test").pinned()).toBeNull();
    },
  );

  it("keeps only the signed members, in order, and the first fork evidence", () => {
    const pins = localTreeHeadPins("a@hushbox.test");
    pins.pin({ ...head(3), extra: true } as SignedTreeHead);
    expect(localStorage.getItem("hushbox.pinnedTreeHead.a@hushbox.test")).toBe(JSON.stringify(head(3)));
    pins.keepForkEvidence({ pinned: head(3), conflicting: head(4) });
    pins.keepForkEvidence({ pinned: head(5), conflicting: head(6) });
    expect(localStorage.getItem("hushbox.forkEvidence.a@hushbox.test")).toBe(
      JSON.stringify({ pinned: head(3), conflicting: head(4) }),
    );
    expect(localTreeHeadPins("b@hushbox.test").pinned()).toBeNull();
    expect(localTreeHeadPins("b@hushbox.test").held()).toBe(false);
  });
});
