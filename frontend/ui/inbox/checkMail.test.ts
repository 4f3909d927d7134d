import { describe, expect, it, vi } from "vitest";
import type { OpenedEnvelope } from "../../core/envelope";
import type { KeyBundle } from "../../core/keys";
import type { EntryCheck } from "../../core/transparency";
import { checkMail, type MailServices } from "./checkMail";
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
    expect(await decideTrustLabel(envelope("ann@hushbox.test"), true, lookup)).toBe(label);
    expect(lookup.lookUpEntry.mock.calls).toEqual([["ann@hushbox.test"]]);
  });

  it("labels a bad signature without asking the directory", async () => {
    const lookup = directory("entry with same key");
    expect(await decideTrustLabel(envelope("ann@hushbox.test"), false, lookup)).toBe("signature invalid");
    expect(lookup.lookUpEntry).not.toHaveBeenCalled();
  });

  it("compares the keys as text, exactly", async () => {
    const lookup = directory("entry with same key");
    expect(await decideTrustLabel(envelope("ann@hushbox.test", "AA".repeat(32)), true, lookup)).toBe(
      "key mismatch — possible spoofing",
    );
  });
});

describe("one mail check", () => {
  // Blobs are named by text; the fake opens "for:<sender>" and "bad:<sender>", and nothing else.
  function services(blobs: string[], overrides: Partial<MailServices> = {}) {
    const log: string[] = [];
    const fake: MailServices = {
      pollRelay: vi.fn(async () => blobs.map((blob) => new TextEncoder().encode(blob))),
      openEnvelope: vi.fn(async (_bundle: KeyBundle, sealed: Uint8Array): Promise<OpenedEnvelope | null> => {
        const [kind, sender] = new TextDecoder().decode(sealed).split(":");
        log.push("open " + sender);
        await Promise.resolve();
        if (kind === "broken") throw new Error("envelope is not a JSON object");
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

  it("polls its own mailbox and labels the blobs one after another, in relay order", async () => {
    const { fake, log } = services(["for:ann", "other:x", "bad:bo", "for:ann"]);
    const batch = await checkMail(bundle, fake);
    expect(fake.pollRelay).toHaveBeenCalledWith(bundle);
    expect(batch.map((item) => [item.envelope.senderAddress, item.label])).toEqual([
      ["ann", "verified"],
      ["bo", "signature invalid"],
      ["ann", "verified"],
    ]);
    expect(log).toEqual(["tree head", "reconcile 1", "open ann", "lookup ann", "open x", "open bo", "open ann", "lookup ann"]);
  });

  it.each<[string, Partial<MailServices>, string[], string]>([
    ["the poll fails", { pollRelay: () => Promise.reject(new Error("relay poll failed: 503")) }, [], "relay poll failed: 503"],
    ["an opened blob holds no envelope", {}, ["for:ann", "broken:x"], "envelope is not a JSON object"],
  ])("fails as a whole when %s", async (_case, overrides, blobs, text) => {
    const { fake } = services(blobs, overrides);
    await expect(checkMail(bundle, fake)).rejects.toThrow(text);
  });

  it("reconciles a carried head before its sender is looked up, and goes on without the directory's head", async () => {
    const { fake, log } = services(["headed:bo", "for:ann"], { fetchTreeHead: () => Promise.reject(new Error("tree head fetch failed: 503")) });
    const batch = await checkMail(bundle, fake);
    expect(batch.map((item) => item.label)).toEqual(["verified", "verified"]);
    expect(log).toEqual(["open bo", "reconcile 7", "lookup bo", "open ann", "lookup ann"]);
  });

  it("gives an empty batch for an empty mailbox", async () => {
    expect(await checkMail(bundle, services([]).fake)).toEqual([]);
  });
});
