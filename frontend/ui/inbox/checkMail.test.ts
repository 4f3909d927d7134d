import { sha256 } from "@noble/hashes/sha2.js";
import { describe, expect, it, vi } from "vitest";
import { toHex } from "../../core/bytes";
import type { OpenedEnvelope } from "../../core/envelope";
import type { KeyBundle } from "../../core/keys";
import type { EntryCheck } from "../../core/transparency";
import { checkMail, type InboxItem, type MailServices } from "./checkMail";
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
    proof: { leafIndex: 0, treeSize: 1, merkleLeafHash: "ee".repeat(32), hashes: [], rootHash: "ee".repeat(32), signedTreeHead: HEAD },
  },
  head: HEAD,
});

type Outcome = "entry with same key" | "entry with other key" | "failed check" | "unreadable answer" | "no entry";

function directory(outcome: Outcome): DirectoryLookup & { lookUpEntry: ReturnType<typeof vi.fn> } {
  return {
    lookUpEntry: vi.fn(async (): Promise<EntryCheck> => {
      if (outcome === "no entry") throw new Error("fetch failed: 404");
      if (outcome === "failed check") return { ok: false, reason: "leaf hash does not match the entry" };
      if (outcome === "unreadable answer") return { ok: false, reason: "directory entry is malformed: proof.hashes" };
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
  // Blobs are named by text; the fake opens "for:<sender>" and "bad:<sender>", and nothing else.
  function services(blobs: string[], overrides: Partial<MailServices> = {}) {
    const log: string[] = [];
    const fake: MailServices = {
      mailboxToken: vi.fn(async (hex: string) => "token-of-" + hex.slice(0, 4)),
      pollRelay: vi.fn(async () => blobs.map((blob) => new TextEncoder().encode(blob))),
      openEnvelope: vi.fn(async (_bundle: KeyBundle, sealed: Uint8Array): Promise<OpenedEnvelope | null> => {
        const [kind, sender] = new TextDecoder().decode(sealed).split(":");
        log.push("open " + sender);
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
      reconcileHead: vi.fn(async (head: unknown) => log.push("reconcile " + (head as { treeSize: number }).treeSize)),
      ...overrides,
    };
    return { fake, log };
  }

  const summary = (item: InboxItem) => (item.envelope === null ? ["unreadable", item.size, item.arrivedAt] : [item.envelope.senderAddress, item.label]);

  it("polls its own mailbox and labels the blobs one after another, in relay order, unreadable ones included", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(5_000);
    const { fake, log } = services(["for:ann", "other:x", "bad:bo", "junk:yyyy", "for:ann"]);
    // Arrival is when the poll answered, not when the check began.
    const poll = fake.pollRelay;
    fake.pollRelay = (token) => poll(token).finally(() => vi.setSystemTime(7_000));
    const batch = await checkMail(bundle, OWN, fake);
    vi.useRealTimers();
    expect(fake.mailboxToken).toHaveBeenCalledWith("02".repeat(32));
    expect(poll).toHaveBeenCalledWith("token-of-0202");
    expect(batch.map(summary)).toEqual([
      ["ann", "verified"],
      ["unreadable", 7, 7_000],
      ["bo", "signature invalid"],
      ["unreadable", 9, 7_000],
      ["ann", "verified"],
    ]);
    const digestOf = (text: string) => toHex(sha256(new TextEncoder().encode(text)));
    expect(batch.map((item) => item.digest)).toEqual(["for:ann", "other:x", "bad:bo", "junk:yyyy", "for:ann"].map(digestOf));
    expect(log).toEqual(["tree head", "reconcile 1", "open ann", "lookup ann", "open x", "open bo", "open yyyy", "open ann", "lookup ann"]);
  });

  it("fails as a whole only when the poll fails", async () => {
    const { fake } = services(["for:ann"], { pollRelay: () => Promise.reject(new Error("relay poll failed: 503")) });
    await expect(checkMail(bundle, OWN, fake)).rejects.toThrow("relay poll failed: 503");
    expect(fake.openEnvelope).not.toHaveBeenCalled();
  });

  it("reconciles a carried head before its sender is looked up, and goes on without the directory's head", async () => {
    const { fake, log } = services(["headed:bo", "for:ann"], { fetchTreeHead: () => Promise.reject(new Error("tree head fetch failed: 503")) });
    const batch = await checkMail(bundle, OWN, fake);
    expect(batch.map(summary)).toEqual([
      ["bo", "verified"],
      ["ann", "verified"],
    ]);
    expect(log).toEqual(["open bo", "reconcile 7", "lookup bo", "open ann", "lookup ann"]);
  });

  it("gives an empty batch for an empty mailbox", async () => {
    expect(await checkMail(bundle, OWN, services([]).fake)).toEqual([]);
  });
});
