import { ed25519 } from "@noble/curves/ed25519.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { toHex, utf8Encode } from "../bytes";
import { directoryPublicKey } from "../settings";
import { alice, bob, carol, dave, mallory, otherDirectoryKey, signingSecretKey } from "../testing/directoryPeople";
import { testDirectorySecretKey } from "../testing/directoryKey";
import {
  type DirectoryStandIn,
  leafHashOf,
  signHead,
  signLeaf,
  type StandInHead,
  StandInLog,
  startDirectoryStandIn,
} from "../testing/directoryStandIn";
import { checkpointBody, type Cosigner, cosignatureLine, directorySignatureLine, signedCheckpoint } from "../testing/standInCheckpoint";
import { testWitnessName, testWitnessSecretKey } from "../testing/witnessKey";
import type { ReceivedRequest } from "../testing/httpServer";
import { fetchConsistencyProof, fetchDirectoryEntry, fetchTreeHead } from "./client";
import type { TrustFailureCode } from "./failure";
import { backOffAfter, historyProofAttempts, historyUnproven, UNPROVEN_AFTER_FAILURES } from "./historyProof";
import { localTreeHeadPins } from "./pins";
import { type SignedTreeHead, verifyTreeHead } from "./treeHead";
import { checkDirectoryEntry, reconcileTreeHead, type TransparencyOptions } from "./trust";
import { verifiedHeads } from "./verifiedHeads";
import { FUTURE_TOLERANCE_MS, STALE_AFTER_MS } from "./witnessedHead";

const TWO_HISTORIES = { ok: false, code: "two-histories", detail: "directory showed two histories" };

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
    expect(await reconcileTreeHead(await fetchTreeHead(standIn.baseUrl), options, "directory")).toEqual({ ok: true, head: standIn.log.head() });
    standIn.log.append(dave);
    expect(await reconcileTreeHead(await fetchTreeHead(standIn.baseUrl), options, "directory")).toEqual({ ok: true, head: standIn.log.head() });
    expect(pins().pinned()).toEqual(standIn.log.head());
    expect(await reconcileTreeHead({ ...standIn.log.head(), rootHash: "AB".repeat(32) }, options, "directory")).toEqual({
      ok: false,
      code: "malformed-head",
      detail: "tree head is malformed: rootHash",
    });
  });

  it("joins the heads of one session to the pin once, and a check without the session's memory again", async () => {
    options.pins.pin(headOf(standIn.log.head(2)));
    standIn.log.append(dave);
    expect((await lookUp(bob.address)).ok).toBe(true);
    // Mail that carries the head the pin was at: already joined to the new pin.
    expect(await reconcileTreeHead(standIn.log.head(2), options, "mail")).toMatchObject({ ok: true });
    // Another identity of this session starting from the same head.
    const otherPins = localTreeHeadPins("hal@hushbox.test");
    otherPins.pin(headOf(standIn.log.head(2)));
    expect(await checkDirectoryEntry(bob.address, standIn.log.entry(bob.address), { ...options, pins: otherPins })).toMatchObject({ ok: true });
    expect(otherPins.pinned()).toEqual(standIn.log.head());
    expect(consistencyFetches).toEqual([[2, 4]]);

    expect(await reconcileTreeHead(standIn.log.head(2), { ...options, verified: undefined }, "mail")).toMatchObject({ ok: true });
    expect(consistencyFetches).toEqual([[2, 4], [2, 4]]);
  });

  it("remembers only what verified, under the key it verified with", async () => {
    options.pins.pin(headOf(standIn.log.head(2)));
    standIn.log.append(dave);
    answerConsistency(2, 4, [toHex(sha256(utf8Encode("made up")))]);
    expect(await lookUp(bob.address)).toEqual({
      ok: false,
      code: "inconsistent",
      detail: "tree head is not consistent with the pinned head",
      evidence: { pinned: standIn.log.head(2), conflicting: standIn.log.head() },
    });
    standIn.lie = null;
    expect((await lookUp(bob.address)).ok).toBe(true);
    expect(consistencyFetches).toEqual([[2, 4], [2, 4]]);

    // The session has verified the current head under the deployment's key; under another it is no head.
    const otherPins = localTreeHeadPins("hal@hushbox.test");
    otherPins.pin(headOf(standIn.log.head(2)));
    expect(await reconcileTreeHead(standIn.log.head(), { ...options, pins: otherPins, directoryKey: ed25519.getPublicKey(otherDirectoryKey) }, "directory")).toEqual({
      ok: false,
      code: "bad-signature",
      detail: "tree head signature does not verify",
    });
    // Nor is a head re-signed at another moment with the verified head's signature.
    expect(await reconcileTreeHead({ ...standIn.log.head(), timestamp: standIn.log.head().timestamp + 1 }, { ...options, pins: otherPins }, "directory")).toEqual({
      ok: false,
      code: "bad-signature",
      detail: "tree head signature does not verify",
    });
    expect(otherPins.pinned()).toEqual(standIn.log.head(2));
  });

  // Answers every consistency request with this proof, whatever was asked.
  function answerConsistency(from: number, to: number, hashes: string[]) {
    standIn.lie = (request) =>
      request.url.startsWith("/v1/directory/consistency") ? { status: 200, body: JSON.stringify({ from, to, hashes }) } : undefined;
  }

  // Carol's leaf replaced by one with Mallory's key, which Mallory signed.
  const forkedLog = () => new StandInLog().append(alice, bob, signLeaf({ ...carol, signingPublicKey: mallory.signingPublicKey }, signingSecretKey(5)));

  const nowSeconds = () => Math.floor(Date.now() / 1000);
  const witness = (changes: Partial<Cosigner> = {}): Cosigner => ({ name: testWitnessName, secretKey: testWitnessSecretKey, time: nowSeconds(), ...changes });
  const directoryLine = (body: string) => directorySignatureLine(body, testDirectorySecretKey);
  // The honest head of `size` signed at `timestamp`, with a checkpoint of these signature lines.
  function headWith(size: number, lines: (body: string) => string[], timestamp = standIn.log.head(size).timestamp): StandInHead {
    const { rootHash } = standIn.log.head(size);
    const body = checkpointBody(size, rootHash);
    return { ...signHead(size, rootHash, timestamp), checkpoint: signedCheckpoint(body, lines(body)) };
  }
  // Bob's honest entry and proof, under the head `head` makes of the honest one.
  const bobUnder = (head: () => StandInHead) => lieAboutBob((entry) => ({ ...entry, proof: { ...entry.proof, signedTreeHead: head() } }));

  it.each<[string, () => Promise<void> | void, [TrustFailureCode, string]]>([
    [
      "a substituted key with a valid proof of another leaf",
      () => lieAboutBob((entry) => ({ ...entry, signingPublicKey: mallory.signingPublicKey })),
      ["bad-proof", "leaf hash does not match the entry"],
    ],
    [
      "a substituted key with its own leaf hash and another leaf's proof",
      () =>
        lieAboutBob((entry) => {
          const forged = { ...entry, signingPublicKey: mallory.signingPublicKey };
          return { ...forged, proof: { ...entry.proof, merkleLeafHash: leafHashOf(forged).toString("hex") } };
        }),
      ["bad-proof", "inclusion proof does not verify"],
    ],
    [
      "the empty-hash one-leaf proof",
      () => lieAboutBob((entry) => ({ ...entry, proof: { leafIndex: 0, treeSize: 1, merkleLeafHash: "", hashes: [], rootHash: "" } })),
      ["unreadable", "directory entry is malformed: proof.merkleLeafHash"],
    ],
    ["another address's entry", () => lieAboutBob(() => standIn.log.entry(carol.address)), ["wrong-address", "directory entry is for another address"]],
    ["an entry without its address", () => lieAboutBob(({ address, ...entry }) => entry), ["unreadable", "directory entry is malformed: address"]],
    [
      "a key in upper case",
      () => lieAboutBob((entry) => ({ ...entry, ratchetPublicKey: entry.ratchetPublicKey.toUpperCase() })),
      ["unreadable", "directory entry is malformed: ratchetPublicKey"],
    ],
    ["a fractional epoch", () => lieAboutBob((entry) => ({ ...entry, ratchetEpoch: 0.5 })), ["unreadable", "directory entry is malformed: ratchetEpoch"]],
    ["day keys written false", () => lieAboutBob((entry) => ({ ...entry, dayKeys: false })), ["unreadable", "directory entry is malformed: dayKeys"]],
    ["day keys added to a leaf logged without them", () => lieAboutBob((entry) => ({ ...entry, dayKeys: true })), ["bad-proof", "leaf hash does not match the entry"]],
    ["an entry without its owner's signature", () => lieAboutBob(({ signature, ...entry }) => entry), ["unreadable", "directory entry is malformed: signature"]],
    [
      "an owner's signature in upper case",
      () => lieAboutBob((entry) => ({ ...entry, signature: entry.signature.toUpperCase() })),
      ["unreadable", "directory entry is malformed: signature"],
    ],
    [
      "a logged leaf that another key signed",
      () => void (standIn.log = new StandInLog().append(alice, signLeaf(bob, signingSecretKey(5)), carol)),
      ["not-signed-by-owner", "directory entry is not signed by its owner"],
    ],
    [
      "a logged leaf that another key signed, once the owner's own leaf verified in the session",
      async () => {
        expect((await lookUp(bob.address)).ok).toBe(true);
        standIn.log = new StandInLog().append(alice, signLeaf(bob, signingSecretKey(5)), carol);
      },
      ["not-signed-by-owner", "directory entry is not signed by its owner"],
    ],
    [
      "a logged leaf whose owner signed another epoch",
      () => void (standIn.log = new StandInLog().append(alice, { ...signLeaf({ ...bob, ratchetEpoch: 1 }, signingSecretKey(2)), ratchetEpoch: 0 }, carol)),
      ["not-signed-by-owner", "directory entry is not signed by its owner"],
    ],
    [
      "a changed signature under the honest proof",
      () => lieAboutBob((entry) => ({ ...entry, signature: signLeaf(bob, signingSecretKey(5)).signature })),
      ["bad-proof", "leaf hash does not match the entry"],
    ],
    [
      "a leaf index as text",
      () => lieAboutBob((entry) => ({ ...entry, proof: { ...entry.proof, leafIndex: "1" } })),
      ["unreadable", "directory entry is malformed: proof.leafIndex"],
    ],
    [
      "a proof without a signed head",
      () => lieAboutBob(({ proof: { signedTreeHead, ...proof }, ...entry }) => ({ ...entry, proof })),
      ["unsigned-head", "directory entry has no signed tree head"],
    ],
    [
      "a head without its signature",
      () => lieAboutBob((entry) => ({ ...entry, proof: { ...entry.proof, signedTreeHead: { ...entry.proof.signedTreeHead, signature: undefined } } })),
      ["unsigned-head", "tree head is not signed"],
    ],
    [
      "a head signed by another key",
      () => lieAboutBob((entry) => ({ ...entry, proof: { ...entry.proof, signedTreeHead: standIn.log.head(3, otherDirectoryKey) } })),
      ["bad-signature", "tree head signature does not verify"],
    ],
    [
      "a head whose timestamp changed after signing",
      () =>
        lieAboutBob((entry) => ({
          ...entry,
          proof: { ...entry.proof, signedTreeHead: { ...entry.proof.signedTreeHead, timestamp: entry.proof.signedTreeHead.timestamp + 1 } },
        })),
      ["bad-signature", "tree head signature does not verify"],
    ],
    ["a head without its checkpoint", () => bobUnder(() => ({ ...standIn.log.head(), checkpoint: undefined as unknown as string })), ["not-witnessed", "tree head is not witnessed"]],
    ["a head without cosignatures", () => bobUnder(() => headWith(3, (body) => [directoryLine(body)])), ["not-witnessed", "tree head is not witnessed"]],
    [
      "a head cosigned by an unknown key",
      () => bobUnder(() => headWith(3, (body) => [directoryLine(body), cosignatureLine(body, witness({ name: "witness.example/stranger", secretKey: new Uint8Array(32).fill(7) }))])),
      ["not-witnessed", "tree head is not witnessed"],
    ],
    [
      "a head cosigned under the witness's name by another key",
      () => bobUnder(() => headWith(3, (body) => [directoryLine(body), cosignatureLine(body, witness({ secretKey: new Uint8Array(32).fill(7) }))])),
      ["not-witnessed", "tree head is not witnessed"],
    ],
    [
      "a head cosigned by the directory's key pretending to be a witness",
      () =>
        bobUnder(() =>
          headWith(3, (body) => [
            directoryLine(body),
            cosignatureLine(body, witness({ secretKey: testDirectorySecretKey })),
            cosignatureLine(body, witness({ name: "hushbox.test/directory", secretKey: testDirectorySecretKey })),
          ]),
        ),
      ["not-witnessed", "tree head is not witnessed"],
    ],
    [
      "a head whose witness cosigned another root",
      () => bobUnder(() => headWith(3, (body) => [directoryLine(body), cosignatureLine(checkpointBody(3, "ab".repeat(32)), witness())])),
      ["bad-signature", "witness cosignature does not verify"],
    ],
    [
      "a head carrying the checkpoint of another tree",
      () => bobUnder(() => ({ ...standIn.log.head(), checkpoint: standIn.log.head(2).checkpoint })),
      ["bad-signature", "checkpoint is not for the signed tree head"],
    ],
    [
      "a checkpoint signed by another directory key",
      () => bobUnder(() => headWith(3, (body) => [directorySignatureLine(body, otherDirectoryKey), cosignatureLine(body, witness())])),
      ["bad-signature", "checkpoint is not signed by the directory"],
    ],
    [
      "a checkpoint that is not a signed note",
      () => bobUnder(() => ({ ...standIn.log.head(), checkpoint: "hushbox.test/directory\n3\n" })),
      ["malformed-head", "tree head is malformed: checkpoint"],
    ],
    [
      "a checkpoint longer than any note the client reads",
      () => bobUnder(() => ({ ...standIn.log.head(), checkpoint: standIn.log.head().checkpoint + "\u2014 x " + "A".repeat(16 * 1024) + "\n" })),
      ["malformed-head", "tree head is malformed: checkpoint"],
    ],
    [
      "a checkpoint with more signature lines than the client reads",
      () => bobUnder(() => headWith(3, (body) => [directoryLine(body), ...Array.from({ length: 32 }, () => cosignatureLine(body, witness()))])),
      ["malformed-head", "tree head is malformed: checkpoint"],
    ],
    [
      "a head from the future",
      () => bobUnder(() => headWith(3, (body) => [directoryLine(body), cosignatureLine(body, witness())], Date.now() + FUTURE_TOLERANCE_MS + 60_000)),
      ["future-head", "tree head is from the future"],
    ],
    [
      "a cosignature from the future",
      () => bobUnder(() => headWith(3, (body) => [directoryLine(body), cosignatureLine(body, witness({ time: nowSeconds() + 3600 }))])),
      ["future-head", "tree head is from the future"],
    ],
    [
      "a stale head",
      () => bobUnder(() => headWith(3, (body) => [directoryLine(body), cosignatureLine(body, witness())], Date.now() - STALE_AFTER_MS - 60_000)),
      ["stale-head", "tree head is stale"],
    ],
    [
      "a fresh head whose newest cosignature is stale",
      () => bobUnder(() => headWith(3, (body) => [directoryLine(body), cosignatureLine(body, witness({ time: nowSeconds() - STALE_AFTER_MS / 1000 - 60 }))])),
      ["stale-head", "tree head is stale"],
    ],
    [
      "a proof for a tree other than the signed head's",
      () => {
        standIn.log.append(dave);
        lieAboutBob((entry) => ({ ...entry, proof: { ...entry.proof, signedTreeHead: standIn.log.head(3) } }));
      },
      ["bad-proof", "inclusion proof is not for the signed tree head"],
    ],
    [
      "a small-order signing key",
      () => void (standIn.log = new StandInLog().append(alice, { ...bob, signingPublicKey: "01" + "00".repeat(31) }, carol)),
      ["bad-key", "signing key is of small order"],
    ],
    [
      "a signing key that is no curve point",
      () => void (standIn.log = new StandInLog().append(alice, { ...bob, signingPublicKey: "02" + "00".repeat(31) }, carol)),
      ["bad-key", "signing key is not a valid point"],
    ],
    [
      "a head rolled back behind the pin, the directory unable to prove it",
      async () => {
        standIn.log.append(dave);
        expect((await lookUp(dave.address)).ok).toBe(true);
        standIn.log = forkedLog();
      },
      ["consistency-unavailable", "consistency proof could not be fetched: consistency fetch failed: 400"],
    ],
    [
      "a head rolled back behind the pin, with a made-up consistency proof",
      async () => {
        standIn.log.append(dave);
        expect((await lookUp(dave.address)).ok).toBe(true);
        standIn.log = forkedLog();
        answerConsistency(3, 4, [toHex(sha256(utf8Encode("made up")))]);
      },
      ["inconsistent", "tree head is not consistent with the pinned head"],
    ],
    [
      "a larger head that does not extend the pin",
      async () => {
        expect((await lookUp(alice.address)).ok).toBe(true);
        standIn.log = forkedLog().append(dave);
        answerConsistency(3, 4, standIn.log.consistency(3, 4));
      },
      ["inconsistent", "tree head is not consistent with the pinned head"],
    ],
    [
      "a consistency answer for other sizes",
      async () => {
        expect((await lookUp(alice.address)).ok).toBe(true);
        standIn.log.append(dave);
        answerConsistency(2, 4, standIn.log.consistency(2, 4));
      },
      ["consistency-unavailable", "consistency proof could not be fetched: consistency answer is malformed"],
    ],
    [
      "two different roots for one size",
      async () => {
        expect((await lookUp(alice.address)).ok).toBe(true);
        standIn.log = forkedLog();
      },
      ["two-histories", "directory showed two histories"],
    ],
  ])("detects %s", async (_, prepare, [code, detail]) => {
    await prepare();
    const pinnedBefore = pins().pinned();
    const { evidence, ...failure } = (await lookUp(bob.address)) as { evidence?: unknown };
    expect(failure).toEqual({ ok: false, code, detail });
    // The two signed heads that cannot both be true come with the refusal.
    const contradiction = code === "inconsistent" || code === "two-histories";
    expect(evidence).toEqual(contradiction ? { pinned: pinnedBefore, conflicting: standIn.log.head() } : undefined);
  });

  it("judges a head that mail carries on its signatures only, and a fetched one on its age too", async () => {
    const yesterdays = headWith(3, (body) => [directoryLine(body), cosignatureLine(body, witness({ time: nowSeconds() - 2 * 86_400 }))], Date.now() - 2 * STALE_AFTER_MS);
    expect(await reconcileTreeHead(yesterdays, options, "directory")).toEqual({ ok: false, code: "stale-head", detail: "tree head is stale" });
    expect(pins().pinned()).toBeNull();
    expect(await reconcileTreeHead(yesterdays, options, "mail")).toEqual({ ok: true, head: yesterdays });
    expect(pins().pinned()).toEqual(yesterdays);
    // The fetched head's age is read on the check's own clock.
    expect(await reconcileTreeHead(standIn.log.head(), { ...options, now: () => Date.now() + 2 * STALE_AFTER_MS }, "directory")).toEqual({
      ok: false,
      code: "stale-head",
      detail: "tree head is stale",
    });
    // Carried or fetched, a head without its witnesses is no head.
    const unwitnessed = headWith(3, (body) => [directoryLine(body)]);
    for (const source of ["mail", "directory"] as const) {
      expect(await reconcileTreeHead(unwitnessed, options, source)).toEqual({ ok: false, code: "not-witnessed", detail: "tree head is not witnessed" });
    }
  });

  it("counts only the deployment's witnesses, and asks for as many as its quorum", async () => {
    const plain = { name: "witness.example/plain", publicKey: toHex(ed25519.getPublicKey(new Uint8Array(32).fill(8))), audits: false };
    const auditor = { name: testWitnessName, publicKey: toHex(ed25519.getPublicKey(testWitnessSecretKey)), audits: true };
    const both = headWith(3, (body) => [directoryLine(body), cosignatureLine(body, witness()), cosignatureLine(body, witness({ name: plain.name, secretKey: new Uint8Array(32).fill(8) }))]);
    const policies: [Parameters<typeof reconcileTreeHead>[1]["witnessPolicy"], StandInHead, boolean][] = [
      [{ witnesses: [auditor, plain], quorum: 2 }, both, true],
      [{ witnesses: [auditor, plain], quorum: 2 }, standIn.log.head(), false],
      [{ witnesses: [{ ...auditor, audits: false }, plain], quorum: 1 }, both, false],
      [{ witnesses: [], quorum: 1 }, both, false],
    ];
    for (const [witnessPolicy, head, accepted] of policies) {
      localStorage.clear();
      const verdict = await reconcileTreeHead(head, { ...options, witnessPolicy }, "directory");
      expect(verdict).toEqual(accepted ? { ok: true, head } : { ok: false, code: "not-witnessed", detail: "tree head is not witnessed" });
    }
  });

  it("keeps both signed heads of a fork and holds the mailbox from then on", async () => {
    expect((await lookUp(alice.address)).ok).toBe(true);
    const honestHead = standIn.log.head();
    standIn.log = forkedLog();
    expect(await lookUp(bob.address)).toEqual({ ...TWO_HISTORIES, evidence: { pinned: honestHead, conflicting: standIn.log.head() } });
    expect(pins().held()).toBe(true);
    expect(pins().forkEvidence()).toEqual({ pinned: honestHead, conflicting: standIn.log.head() });
    expect(verifyTreeHead(pins().forkEvidence()!.pinned, directoryPublicKey)).toBe(true);
    expect(verifyTreeHead(pins().forkEvidence()!.conflicting, directoryPublicKey)).toBe(true);

    standIn.log = new StandInLog().append(alice, bob, carol, dave);
    const stored = { ...TWO_HISTORIES, evidence: pins().forkEvidence() };
    expect(await lookUp(alice.address)).toEqual(stored);
    expect(await reconcileTreeHead(await fetchTreeHead(standIn.baseUrl), options, "directory")).toEqual(stored);
    expect(pins().pinned()).toEqual(honestHead);
    expect(pins().forkEvidence()!.pinned).toEqual(honestHead);
    expect(localTreeHeadPins("alice@hushbox.test").held()).toBe(false);
  });

  describe.each<[string, () => { status: number; body: string }]>([
    ["answered 503", () => ({ status: 503, body: "{}" })],
    ["answered with hashes for other sizes", () => ({ status: 200, body: JSON.stringify({ from: 1, to: 2, hashes: [] }) })],
    ["answered with no JSON", () => ({ status: 200, body: "<html>" })],
    ["answered with hashes that are not text", () => ({ status: 200, body: JSON.stringify({ from: 3, to: 4, hashes: [1, 2] }) })],
  ])("a consistency proof %s between the pin and a larger head of another history", (_case, withheld) => {
    let clock: number;
    beforeEach(() => {
      clock = 1_000_000;
      options.historyProof = historyProofAttempts(() => clock);
      options.pins.pin(headOf(standIn.log.head()));
      standIn.log = forkedLog().append(dave);
      standIn.lie = (request) => (request.url.startsWith("/v1/directory/consistency") ? withheld() : undefined);
    });

    it("is no pass: the newer head is neither used nor pinned, and nothing counts as fork evidence", async () => {
      const check = await lookUp(bob.address);
      expect(check).toMatchObject({ ok: false, code: "consistency-unavailable" });
      expect(check).not.toHaveProperty("evidence");
      expect(await reconcileTreeHead(standIn.log.head(), options, "directory")).toMatchObject({ ok: false, code: "consistency-unavailable" });
      expect(pins().pinned()).toEqual(new StandInLog().append(alice, bob, carol).head());
      expect(pins().held()).toBe(false);
    });

    it("asks again only after a back-off that grows with each failure, and counts the failures in a row", async () => {
      for (let failures = 1; failures <= UNPROVEN_AFTER_FAILURES + 1; failures++) {
        expect(await lookUp(bob.address)).toMatchObject({ ok: false, code: "consistency-unavailable" });
        expect(consistencyFetches).toHaveLength(failures);
        expect(options.historyProof!.failuresInARow()).toBe(failures);
        expect(historyUnproven(options.historyProof)).toBe(failures >= UNPROVEN_AFTER_FAILURES);
        // Within the back-off no request goes out, and the wait is no further failure.
        clock += backOffAfter(failures) - 1;
        expect(await lookUp(bob.address)).toEqual({
          ok: false,
          code: "consistency-unavailable",
          detail: "consistency proof could not be fetched: waiting before asking the directory again",
        });
        expect(consistencyFetches).toHaveLength(failures);
        expect(options.historyProof!.failuresInARow()).toBe(failures);
        clock += 1;
      }
      expect(backOffAfter(1)).toBeLessThan(backOffAfter(2));
      expect(backOffAfter(1000)).toBe(backOffAfter(100));
    });

    it("accepts the newer head once the proof arrives, and starts counting afresh", async () => {
      standIn.log = new StandInLog().append(alice, bob, carol, dave);
      for (let failures = 1; failures <= UNPROVEN_AFTER_FAILURES; failures++) {
        expect((await lookUp(bob.address)).ok).toBe(false);
        clock += backOffAfter(failures);
      }
      expect(historyUnproven(options.historyProof)).toBe(true);
      standIn.lie = null;
      expect(await lookUp(bob.address)).toMatchObject({ ok: true, head: standIn.log.head() });
      expect(pins().pinned()).toEqual(standIn.log.head());
      expect(options.historyProof!.failuresInARow()).toBe(0);
      expect(historyUnproven(options.historyProof)).toBe(false);
    });
  });

  it("re-pins over a damaged pin and stays held over damaged evidence", async () => {
    localStorage.setItem("hushbox.pinnedTreeHead." + identity, '{"treeSize":3,');
    expect(pins().pinned()).toBeNull();
    expect((await lookUp(bob.address)).ok).toBe(true);
    expect(pins().pinned()).toEqual(standIn.log.head());

    localStorage.setItem("hushbox.forkEvidence." + identity, "[]");
    expect(pins().held()).toBe(true);
    expect(pins().forkEvidence()).toBeNull();
    expect(await lookUp(bob.address)).toEqual(TWO_HISTORIES);
  });
});
