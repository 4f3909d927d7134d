import { sha256 } from "@noble/hashes/sha2.js";
import { describe, expect, it, vi } from "vitest";
import { toHex } from "../../core/bytes";
import type { OpenedEnvelope } from "../../core/envelope";
import type { KeyBundle, KeyPair } from "../../core/keys";
import type { EntryCheck, TreeHeadCheck } from "../../core/directory/trust";
import type { TrustFailureCode } from "../../core/directory/failure";
import { checkMail, type InboxItem, type MailKeeper, type MailServices } from "./checkMail";
import { decideTrustLabel, type DirectoryLookup, type TrustLabel } from "./trustLabel";

const bundle: KeyBundle = {
  signing: { secretKey: new Uint8Array(32), publicKey: new Uint8Array(32).fill(1) },
  ratchet: { secretKey: new Uint8Array(32), publicKey: new Uint8Array(32).fill(2) },
  ratchetEpoch: 0,
};

const envelope = (senderAddress: string, senderSigningPublicKey = "aa".repeat(32)): OpenedEnvelope["envelope"] => ({
  senderAddress,
  senderSigningPublicKey,
  signature: "bb".repeat(64),
  subject: "s",
  body: "b",
  sentAt: 0,
});

const OWN = "me@hushbox.test";
const SMALL_ORDER_KEY = "01" + "00".repeat(31);

const HEAD = { treeSize: 1, rootHash: "ee".repeat(32), timestamp: 0, signature: "ff".repeat(64) };

const passed = (signingPublicKey: string): EntryCheck => ({
  ok: true,
  entry: {
    address: "ann@hushbox.test",
    signingPublicKey,
    ratchetPublicKey: "cc".repeat(32),
    ratchetEpoch: 0,
    signature: "dd".repeat(64),
    proof: { leafIndex: 0, treeSize: 1, merkleLeafHash: "ee".repeat(32), hashes: [], rootHash: "ee".repeat(32), signedTreeHead: HEAD },
  },
  head: HEAD,
});

type Outcome = "entry with same key" | "entry with other key" | "failed check" | "unreadable answer" | "no entry" | "no directory";

function directory(outcome: Outcome): DirectoryLookup & { lookUpEntry: ReturnType<typeof vi.fn> } {
  return {
    lookUpEntry: vi.fn(async (): Promise<EntryCheck> => {
      if (outcome === "no directory") throw new TypeError("Load failed");
      if (outcome === "no entry") return { ok: false, code: "absent", detail: "fetch failed: 404" };
      if (outcome === "failed check") return { ok: false, code: "bad-proof", detail: "leaf hash does not match the entry" };
      if (outcome === "unreadable answer") return { ok: false, code: "unreadable", detail: "directory entry is malformed: proof.hashes" };
      return passed(outcome === "entry with other key" ? "dd".repeat(32) : "aa".repeat(32));
    }),
  };
}

describe("the trust label of an opened message", () => {
  it.each<[Outcome, TrustLabel]>([
    ["entry with same key", "verified"],
    ["entry with other key", "key mismatch — possible spoofing"],
    ["failed check", "directory proof failed"],
    ["unreadable answer", "sender not in directory"],
    ["no entry", "sender not in directory"],
    ["no directory", "sender not in directory"],
  ])("with a valid signature and %s: %j", async (outcome, label) => {
    const lookup = directory(outcome);
    expect(await decideTrustLabel(envelope("ann@hushbox.test"), true, OWN, lookup)).toBe(label);
    expect(lookup.lookUpEntry.mock.calls).toEqual([["ann@hushbox.test"]]);
  });

  it("labels a bad signature without asking the directory", async () => {
    const lookup = directory("entry with same key");
    expect(await decideTrustLabel(envelope("ann@hushbox.test"), false, OWN, lookup)).toBe("signature invalid");
    expect(lookup.lookUpEntry).not.toHaveBeenCalled();
  });

  it("compares the keys as text, exactly", async () => {
    const lookup = directory("entry with same key");
    expect(await decideTrustLabel(envelope("ann@hushbox.test", "AA".repeat(32)), true, OWN, lookup)).toBe(
      "key mismatch — possible spoofing",
    );
  });

  it.each<[string, Partial<OpenedEnvelope["envelope"]>, TrustLabel, number]>([
    ["signed for this user", { version: 2, recipientAddress: OWN }, "verified", 1],
    ["signed for someone else", { version: 2, recipientAddress: "carol@hushbox.test" }, "not addressed to you", 0],
    ["signed for this address in other letters", { version: 2, recipientAddress: "Me@hushbox.test" }, "not addressed to you", 0],
    ["of the first form, naming someone else unsigned", { recipientAddress: "carol@hushbox.test" }, "verified", 1],
  ])("labels a validly signed message %s %j", async (_case, members, label, lookups) => {
    const lookup = directory("entry with same key");
    expect(await decideTrustLabel({ ...envelope("ann@hushbox.test"), ...members }, true, OWN, lookup)).toBe(label);
    expect(lookup.lookUpEntry).toHaveBeenCalledTimes(lookups);
  });

  // Even when a verifier let its signature through and the directory lists that very key.
  it("never verifies a sender whose key is of small order", async () => {
    const lookup: DirectoryLookup = { lookUpEntry: async () => passed(SMALL_ORDER_KEY) };
    const claim = { ...envelope("ann@hushbox.test", SMALL_ORDER_KEY), version: 2 as const, recipientAddress: OWN };
    expect(await decideTrustLabel(claim, true, OWN, lookup)).toBe("signature invalid");
  });
});

describe("one mail check", () => {
  const encode = (text: string) => new TextEncoder().encode(text);
  const digestOf = (text: string) => toHex(sha256(encode(text)));

  // Blobs are named by text, pages are lists of them; the fake opens "for:<sender>", "bad:<sender>" and
  // "headed:<sender>", and nothing else. The keeper is a map; every step is logged in order.
  // Each blob comes from the mailbox of `owners[blob]`, else of the bundle's ratchet key.
  function services(pages: string[][], overrides: Partial<MailServices> = {}, owners: Record<string, KeyPair> = {}) {
    const log: string[] = [];
    const kept = new Map<string, InboxItem>();
    const fake: MailServices = {
      pollPages: vi.fn(async function* () {
        for (const page of pages) {
          log.push("page");
          yield page.map((blob) => ({ payload: encode(blob), digest: digestOf(blob), owner: owners[blob] ?? bundle.ratchet }));
        }
      }),
      deleteFromRelay: vi.fn(async (deletions: Array<{ owner: KeyPair; digests: string[] }>) =>
        log.push("delete " + deletions.reduce((count, deletion) => count + deletion.digests.length, 0)),
      ),
      openEnvelope: vi.fn(async (opener: KeyBundle, sealed: Uint8Array): Promise<OpenedEnvelope | null> => {
        const [kind, sender] = new TextDecoder().decode(sealed).split(":");
        log.push("open " + sender + (opener.ratchet === bundle.ratchet ? "" : " with " + opener.ratchet.publicKey[0]));
        await Promise.resolve();
        if (kind === "headed") return { envelope: { ...envelope(sender!), treeHead: { ...HEAD, treeSize: 7 } }, signatureValid: true };
        if (kind !== "for" && kind !== "bad") return null;
        return { envelope: envelope(sender!), signatureValid: kind === "for" };
      }),
      lookUpEntry: vi.fn(async (address: string) => {
        log.push("lookup " + address);
        await Promise.resolve();
        return passed("aa".repeat(32));
      }),
      fetchTreeHead: vi.fn(async () => {
        log.push("tree head");
        return HEAD;
      }),
      reconcileHead: vi.fn(async (head: unknown): Promise<TreeHeadCheck> => {
        log.push("reconcile " + (head as { treeSize: number }).treeSize);
        return { ok: true, head: HEAD };
      }),
      ...overrides,
    };
    const keeper: MailKeeper = {
      kept: async (digests) => new Set(digests.filter((digest) => kept.has(digest))),
      keep: vi.fn(async (items: InboxItem[], _standIn: (item: InboxItem) => InboxItem) => {
        log.push("keep " + items.length);
        for (const item of items) kept.set(item.digest, item);
      }),
    };
    return { fake, keeper, kept, log };
  }

  const summary = (item: InboxItem) => (item.envelope === null ? ["unreadable", item.size, item.arrivedAt] : [item.envelope.senderAddress, item.label]);

  it("labels the blobs one after another in relay order, keeps each page, then has the relay delete it", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(5_000);
    const { fake, keeper, kept, log } = services([["for:ann", "other:x", "bad:bo"], ["junk:yyyy", "for:ann"]]);
    // Arrival is when the page came, not when the check began.
    fake.deleteFromRelay = vi.fn(async () => vi.setSystemTime(7_000));
    await checkMail(bundle, OWN, fake, keeper);
    vi.useRealTimers();
    expect(fake.pollPages).toHaveBeenCalledWith([bundle.ratchet]);
    expect([...kept.values()].map(summary)).toEqual([
      ["ann", "verified"],
      ["unreadable", 7, 5_000],
      ["bo", "signature invalid"],
      ["unreadable", 9, 7_000],
    ]);
    expect([...kept.keys()]).toEqual(["for:ann", "other:x", "bad:bo", "junk:yyyy"].map(digestOf));
    expect(log.filter((step) => !step.startsWith("delete"))).toEqual([
      "tree head", "reconcile 1",
      "page", "open ann", "lookup ann", "open x", "open bo", "keep 3",
      // The second "for:ann" is the same blob again: kept once, not opened twice.
      "page", "open yyyy", "keep 1",
    ]);
    expect(vi.mocked(fake.deleteFromRelay).mock.calls.map(([deletions]) => deletions.flatMap((deletion) => deletion.digests))).toEqual([
      ["for:ann", "other:x", "bad:bo"].map(digestOf),
      ["junk:yyyy", "for:ann"].map(digestOf),
    ]);
  });

  it("polls the mailboxes of the day keys from 8 days ago to tomorrow, opens each blob with its own, and deletes per mailbox", async () => {
    const pair = (byte: number): KeyPair => ({ secretKey: new Uint8Array(32).fill(byte), publicKey: new Uint8Array(32).fill(byte) });
    const days = ["2026-12-09", "2026-12-10", "2026-12-17", "2026-12-18", "2026-12-19", "2026-12-20"];
    const ring = days.map((day, i) => ({ day, pair: pair(i + 1) }));
    const withDays: KeyBundle = { ...bundle, ratchet: ring[3]!.pair, dayKeys: { generation: 0, firstDay: "2026-12-09", keys: ring } };
    const [, tenth, , today, tomorrow] = ring.map((key) => key.pair);
    const { fake, keeper, log } = services([["for:ann", "for:bo", "for:cy"]], {}, { "for:ann": tenth!, "for:bo": tomorrow!, "for:cy": tenth! });
    await checkMail(withDays, OWN, fake, keeper, Date.UTC(2026, 11, 18, 12));
    // The 9th ended more than 8 days ago; the 20th is after tomorrow.
    expect(fake.pollPages).toHaveBeenCalledWith([tenth, ring[2]!.pair, today, tomorrow]);
    expect(log.filter((step) => step.startsWith("open"))).toEqual(["open ann with 2", "open bo with 5", "open cy with 2"]);
    expect(vi.mocked(fake.deleteFromRelay).mock.calls).toEqual([
      [
        [
          { owner: tenth, digests: ["for:ann", "for:cy"].map(digestOf) },
          { owner: tomorrow, digests: [digestOf("for:bo")] },
        ],
      ],
    ]);
  });

  it("reconciles the directory's own head as fetched, judged on its age too, and a carried head as mail's", async () => {
    const { fake, keeper } = services([["headed:ann"]]);
    await checkMail(bundle, OWN, fake, keeper);
    expect(vi.mocked(fake.reconcileHead).mock.calls.map(([head, source]) => [(head as { treeSize: number }).treeSize, source])).toEqual([
      [1, "directory"],
      [7, "mail"],
    ]);
  });

  it("has the relay delete what an earlier, interrupted check kept, without opening it again", async () => {
    const { fake, keeper, kept, log } = services([["for:ann", "for:bo"]]);
    kept.set(digestOf("for:ann"), { digest: digestOf("for:ann"), envelope: envelope("ann"), label: "verified" });
    await checkMail(bundle, OWN, fake, keeper);
    expect(log).toEqual(["tree head", "reconcile 1", "page", "open bo", "lookup bo", "keep 1", "delete 2"]);
  });

  it.each<[string, (fixture: ReturnType<typeof services>) => void, string, string[]]>([
    [
      "the poll fails on its second page",
      ({ fake, log }) => {
        fake.pollPages = async function* () {
          log.push("page");
          yield [{ payload: encode("for:ann"), digest: digestOf("for:ann"), owner: bundle.ratchet }];
          throw new Error("relay poll failed: 503");
        };
      },
      "relay poll failed: 503",
      ["tree head", "reconcile 1", "page", "open ann", "lookup ann", "keep 1", "delete 1"],
    ],
    [
      "the store cannot keep a page",
      ({ keeper }) => {
        keeper.keep = () => Promise.reject(new Error("QuotaExceededError"));
      },
      "QuotaExceededError",
      ["tree head", "reconcile 1", "page", "open ann", "lookup ann"],
    ],
  ])("stops when %s, and the relay deletes only what was kept", async (_case, breakIt, text, steps) => {
    const fixture = services([["for:ann"], ["for:bo"]]);
    breakIt(fixture);
    await expect(checkMail(bundle, OWN, fixture.fake, fixture.keeper)).rejects.toThrow(text);
    expect(fixture.log).toEqual(steps);
  });

  it("reconciles a carried head before its sender is looked up, and goes on without the directory's head", async () => {
    const { fake, keeper, kept, log } = services([["headed:bo", "for:ann"]], {
      fetchTreeHead: () => Promise.reject(new Error("tree head fetch failed: 503")),
    });
    await checkMail(bundle, OWN, fake, keeper);
    expect([...kept.values()].map(summary)).toEqual([
      ["bo", "verified"],
      ["ann", "verified"],
    ]);
    expect(log).toEqual(["page", "open bo", "reconcile 7", "lookup bo", "open ann", "lookup ann", "keep 2", "delete 2"]);
  });

  it.each<[string, Partial<MailServices>]>([
    ["opening throws", { openEnvelope: () => Promise.reject(new RangeError("Maximum call stack size exceeded")) }],
    ["reconciling its head throws", { reconcileHead: (head) => (head as { treeSize: number }).treeSize === 7 ? Promise.reject(new Error("x")) : Promise.resolve({ ok: true, head: HEAD }) }],
  ])("keeps a blob as one unreadable row when %s, and the page is kept and deleted", async (_case, overrides) => {
    const { fake, keeper, kept, log } = services([["headed:bo", "other:x"]], overrides);
    await checkMail(bundle, OWN, fake, keeper);
    expect([...kept.values()].map((item) => [item.envelope === null ? "unreadable" : item.label, item.size])).toEqual([
      ["unreadable", 9],
      ["unreadable", 7],
    ]);
    expect(log.slice(-2)).toEqual(["keep 2", "delete 2"]);
  });

  it("hands the keeper a stand-in that keeps an item as unreadable by its digest and size", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(5_000);
    const { fake, keeper } = services([["for:ann"]]);
    let standIn: ((item: InboxItem) => InboxItem) | undefined;
    keeper.keep = async (_items, given) => {
      standIn = given;
    };
    await checkMail(bundle, OWN, fake, keeper);
    vi.useRealTimers();
    const item: InboxItem = { digest: digestOf("for:ann"), envelope: envelope("ann"), label: "verified", size: 7 };
    expect(standIn!(item)).toEqual({ digest: digestOf("for:ann"), envelope: null, size: 7, arrivedAt: 5_000 });
  });

  // The carried head's refusal labels its own message only, and never hides a stronger warning.
  it.each<[string, TrustFailureCode, TrustLabel]>([
    ["two histories", "two-histories", "directory proof failed"],
    ["a head the pin's proof cannot join", "inconsistent", "directory proof failed"],
    ["a consistency proof that does not arrive", "consistency-unavailable", "directory history unproven"],
    // Not the directory's head at all: the sender's entry labels the message.
    ["a head whose signature fails", "bad-signature", "verified"],
    ["a malformed head", "malformed-head", "verified"],
  ])("labels a message whose carried head shows %s", async (_case, code, label) => {
    const { fake, keeper, kept } = services([["headed:bo", "for:ann", "bad:cy"]], {
      reconcileHead: async (head) =>
        (head as { treeSize: number }).treeSize === 7 ? { ok: false, code, detail: "the check's own words" } : { ok: true, head: HEAD },
    });
    await checkMail(bundle, OWN, fake, keeper);
    expect([...kept.values()].map(summary)).toEqual([
      ["bo", label],
      ["ann", "verified"],
      ["cy", "signature invalid"],
    ]);
  });

  it("keeps a stronger warning over a carried head's refusal", async () => {
    const { fake, keeper, kept } = services([["headed:bo"]], {
      lookUpEntry: async () => passed("dd".repeat(32)),
      reconcileHead: async () => ({ ok: false, code: "consistency-unavailable", detail: "the check's own words" }),
    });
    await checkMail(bundle, OWN, fake, keeper);
    expect([...kept.values()].map(summary)).toEqual([["bo", "key mismatch — possible spoofing"]]);
  });

  it("keeps and deletes nothing for an empty mailbox", async () => {
    const { fake, keeper, log } = services([[]]);
    await checkMail(bundle, OWN, fake, keeper);
    expect(log).toEqual(["tree head", "reconcile 1", "page"]);
  });
});
