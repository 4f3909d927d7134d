import { describe, expect, it } from "vitest";
import { fromHex, toHex } from "../bytes";
import vectors from "../testdata/checkpoint-cosignatures.json";
import { MAX_NOTE_CHARACTERS, MAX_NOTE_SIGNATURES, noteKeyId, readSignedNote } from "./checkpointNote";
import type { Witness, WitnessPolicy } from "./witnessPolicy";
import { type CheckpointFailure, verifyCheckpoint } from "./witnessQuorum";

// Checkpoints and cosignatures made by an independent implementation
// (core/testdata/checkpoint-cosignatures.json, see its provenance).
const directoryKey = fromHex(vectors.directory.publicKey);
const [auditor, plain] = vectors.witnesses.map(({ name, publicKey, audits }): Witness => ({ name, publicKey, audits }));
const byName = (name: string) => vectors.cases.find((entry) => entry.name === name)!;
const bothCosigned = byName("cosigned by the auditing and the plain witness");
const plainCosigned = byName("cosigned by the plain witness only");
const keys = (witnesses: Witness[], quorum: number) => ({ origin: vectors.origin, directoryKey, policy: { witnesses, quorum } });
const T = bothCosigned.cosignedAt["witness.hushbox.test/auditor"]!;

describe("signed-note key IDs of the vectors", () => {
  it("names the directory with signature type 0x01 and each witness with 0x04", () => {
    expect(toHex(noteKeyId(vectors.origin, 0x01, directoryKey))).toBe(vectors.directory.keyId);
    for (const witness of vectors.witnesses) expect(toHex(noteKeyId(witness.name, 0x04, fromHex(witness.publicKey)))).toBe(witness.keyId);
  });
});

describe("the vectors under quorum policies", () => {
  it.each<[string, (typeof vectors.cases)[number], WitnessPolicy, ReturnType<typeof verifyCheckpoint>]>([
    ["both witnesses, quorum 2", bothCosigned, { witnesses: [auditor, plain], quorum: 2 }, { ok: true, auditedAt: T * 1000 }],
    ["the auditor alone, quorum 1", bothCosigned, { witnesses: [auditor], quorum: 1 }, { ok: true, auditedAt: T * 1000 }],
    ["a quorum larger than the cosigners", bothCosigned, { witnesses: [auditor, plain, { ...plain, name: "w3.example/x" }], quorum: 3 }, { ok: false, failure: "not-witnessed" }],
    ["plain witnesses only: no one audited", bothCosigned, { witnesses: [plain], quorum: 1 }, { ok: false, failure: "not-witnessed" }],
    ["the auditor's key under another name: an unknown key", bothCosigned, { witnesses: [{ ...auditor, name: "witness.hushbox.test/other" }], quorum: 1 }, { ok: false, failure: "not-witnessed" }],
    ["the auditor's name with another key: an unknown key", bothCosigned, { witnesses: [{ ...auditor, publicKey: plain.publicKey }], quorum: 1 }, { ok: false, failure: "not-witnessed" }],
    ["the plain witness taken for an auditor", plainCosigned, { witnesses: [auditor, { ...plain, audits: true }], quorum: 1 }, { ok: true, auditedAt: (T + 60) * 1000 }],
    ["the plain witness's cosignature without an auditor's", plainCosigned, { witnesses: [auditor, plain], quorum: 1 }, { ok: false, failure: "not-witnessed" }],
    ["no cosignature at all", byName("signed by the directory alone"), { witnesses: [auditor, plain], quorum: 1 }, { ok: false, failure: "not-witnessed" }],
    [
      "the directory's key cosigning, even when configured as a witness",
      byName("the directory's key cosigning under its own name"),
      { witnesses: [auditor, { name: vectors.origin, publicKey: vectors.directory.publicKey, audits: true }], quorum: 1 },
      { ok: false, failure: "not-witnessed" },
    ],
    [
      "a known witness's cosignature of another root",
      byName("the auditing witness's cosignature of the size-3 root on the size-4 note"),
      { witnesses: [auditor], quorum: 1 },
      { ok: false, failure: "bad-cosignature" },
    ],
  ])("%s", (_, vector, policy, verdict) => {
    expect(verifyCheckpoint(vector.note, vector, { origin: vectors.origin, directoryKey, policy })).toEqual(verdict);
  });
});

describe("a checkpoint that does not speak for the head", () => {
  const policy = keys([auditor, plain], 1);
  const { note } = bothCosigned;
  const lines = note.split("\n");
  const directoryLine = lines[4];

  it.each<[string, unknown, { treeSize: number; rootHash: string }, CheckpointFailure]>([
    ["another size", note, { ...bothCosigned, treeSize: 4 }, "other-tree"],
    ["another root", note, { ...bothCosigned, rootHash: plainCosigned.rootHash }, "other-tree"],
    ["another origin", note.replaceAll("hushbox.test/directory", "hushbox.test/other"), bothCosigned, "other-tree"],
    ["an extension line", note.replace("\n\n", "\nextension\n\n"), bothCosigned, "other-tree"],
    ["no directory signature", note.replace(directoryLine + "\n", ""), bothCosigned, "unsigned"],
    ["the directory's signature altered", note.replace(directoryLine, directoryLine.slice(0, -6) + "AAAAA="), bothCosigned, "bad-signature"],
    ["a cosignature's time altered", note.replace(lines[5], lines[5].slice(0, 40) + (lines[5][40] === "A" ? "B" : "A") + lines[5].slice(41)), bothCosigned, "bad-cosignature"],
    ["not text", 42, bothCosigned, "malformed"],
  ])("%s", (_, checkpoint, head, failure) => {
    expect(verifyCheckpoint(checkpoint, head, policy)).toEqual({ ok: false, failure });
  });
});

describe("a cosigned checkpoint changed anywhere", () => {
  // Every character in turn replaced by one drawn with a fixed seed: no change leaves a note
  // that both witnesses still cosign.
  it("is never accepted under a quorum of both witnesses", () => {
    const { note } = bothCosigned;
    const alphabet = "AZaz09+/=\n \u2014.-x";
    let seed = 26;
    const nextIndex = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) % alphabet.length;
    const policy = keys([auditor, plain], 2);
    expect(verifyCheckpoint(note, bothCosigned, policy).ok).toBe(true);
    for (let position = 0; position < note.length; position++) {
      let replacement = alphabet[nextIndex()];
      if (replacement === note[position]) replacement = note[position] === "x" ? "y" : "x";
      const changed = note.slice(0, position) + replacement + note.slice(position + 1);
      expect([position, verifyCheckpoint(changed, bothCosigned, policy).ok]).toEqual([position, false]);
    }
  });
});

describe("reading a signed note within bounds", () => {
  const { note } = bothCosigned;
  const directoryLine = note.split("\n")[4];

  it("reads the text up to the last blank line and every signature line", () => {
    const read = readSignedNote("line one\n\nline three\n\n" + directoryLine + "\n");
    expect(read.ok && read.note.text).toBe("line one\n\nline three\n");
    expect(read.ok && toHex(read.note.signatures[0].keyId)).toBe(vectors.directory.keyId);
  });

  it.each<[string, string, string]>([
    ["a note without a blank line", "hushbox.test/directory\n3\n" + directoryLine + "\n", "not-a-note"],
    ["a note without its final newline", note.slice(0, -1), "not-a-note"],
    ["a carriage return", note.replace("\n3\n", "\r\n3\n"), "not-a-note"],
    ["a NUL in the text", note.replace("3\n", "3\u0000\n"), "not-a-note"],
    ["no signature line", "hushbox.test/directory\n3\nAAAA\n\n", "bad-signature-line"],
    ["a hyphen for the em dash", note.replace(directoryLine, directoryLine.replace("\u2014", "-")), "bad-signature-line"],
    ["a key name with a plus", note.replace(directoryLine, directoryLine.replace("hushbox.test/", "hushbox+test/")), "bad-signature-line"],
    ["a key name with a no-break space", note.replace(directoryLine, directoryLine.replace("hushbox.test/", "hushbox\u00a0test/")), "bad-signature-line"],
    ["two spaces", note.replace(directoryLine, directoryLine.replace(" ", "  ")), "bad-signature-line"],
    ["base64 without its padding", "t\n\n\u2014 k AAAAAAA\n", "bad-signature-line"],
    ["base64 with padding bits set", "t\n\n\u2014 k AAAAAAB=\n", "bad-signature-line"],
    ["base64 with white space", "t\n\n\u2014 k AAAA AAAA\n", "bad-signature-line"],
    ["a blob of only a key ID", "t\n\n\u2014 k AAAAAA==\n", "bad-signature-line"],
    ["a key name of 257 characters", `t\n\n\u2014 ${"k".repeat(257)} AAAAAAA=\n`, "bad-signature-line"],
    [`${MAX_NOTE_SIGNATURES + 1} signature lines`, "t\n\n" + `\u2014 k AAAAAAA=\n`.repeat(MAX_NOTE_SIGNATURES + 1), "too-large"],
    ["a note longer than the bound", "t\n\n\u2014 k " + "A".repeat(MAX_NOTE_CHARACTERS) + "\n", "too-large"],
  ])("refuses %s", (_, text, problem) => {
    expect(readSignedNote(text)).toEqual({ ok: false, problem });
  });

  it(`accepts ${MAX_NOTE_SIGNATURES} signature lines`, () => {
    const read = readSignedNote("t\n\n" + `\u2014 k AAAAAAA=\n`.repeat(MAX_NOTE_SIGNATURES));
    expect(read.ok && read.note.signatures).toHaveLength(MAX_NOTE_SIGNATURES);
  });
});
