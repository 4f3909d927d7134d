import { ed25519 } from "@noble/curves/ed25519.js";
import fc from "fast-check";
import { beforeAll, describe, expect, it } from "vitest";
import { type Bytes, concatBytes, fromHex, toHex, utf8Decode, utf8Encode } from "./bytes";
import { signEd25519 } from "./crypto/ed25519";
import { openEnvelope, sealEnvelope, signingInput, transcriptV2, transcriptV3 } from "./envelope";
import { setupBaseReceiver, setupBaseSender } from "./hpke";
import { generateKeyBundle, type KeyBundle } from "./keys";
import { SIGNS_EVERYTHING, SMALL_ORDER_KEYS } from "./testing/smallOrderKeys";
import transcriptVectors from "./testdata/envelope-v2-transcript.json";
import transcriptV3Vectors from "./testdata/envelope-v3-transcript.json";
import rfc8032 from "./testdata/ed25519-rfc8032.json";

const EMPTY = new Uint8Array(0);
// A cosigned checkpoint as the directory serves it (from the version-3 vectors), and its JSON head.
const CHECKPOINT = transcriptV3Vectors.cases[0].checkpoint;
const HEAD = { treeSize: 7, rootHash: "41d865" + "00".repeat(29), timestamp: 1_765_886_390_000, signature: "cd".repeat(64) };

// Seals any plaintext the way a sender's client would, well-formed or not.
function sealPlaintext(recipientPublicKey: Uint8Array, plaintext: Uint8Array): Bytes {
  const { enc, context } = setupBaseSender(recipientPublicKey, EMPTY);
  return concatBytes(enc, context.seal(EMPTY, plaintext));
}

function plaintextOf(recipient: KeyBundle, sealed: Uint8Array): string {
  return utf8Decode(setupBaseReceiver(sealed.subarray(0, 32), recipient.ratchet.secretKey, EMPTY).open(EMPTY, sealed.subarray(32)));
}

// Own vectors, made independently of this code (see testdata/PROVENANCE.md).
describe("the version-2 transcript", () => {
  it.each(transcriptVectors.cases)("matches the vector for $name", (vector) => {
    const transcript = transcriptV2({ ...vector, senderSigningPublicKey: fromHex(vector.publicKey) });
    expect(toHex(transcript)).toBe(vector.transcript);
    expect(toHex(ed25519.getPublicKey(fromHex(vector.secretKey)))).toBe(vector.publicKey);
    expect(toHex(signEd25519(fromHex(vector.secretKey), transcript))).toBe(vector.signature);
  });

  it("gives different bytes when text moves across a field boundary", () => {
    const key = fromHex(rfc8032.cases[0].publicKey);
    const base = { senderAddress: "a", recipientAddress: "b", sentAt: 1, subject: "s", body: "b", senderSigningPublicKey: key };
    const moved = [
      { ...base, senderAddress: "ab", recipientAddress: "" },
      { ...base, subject: "sb", body: "" },
      { ...base, subject: "s\nb", body: "" },
      { ...base, senderAddress: "b", recipientAddress: "a" },
    ];
    const hexes = [base, ...moved].map((fields) => toHex(transcriptV2(fields)));
    expect(new Set(hexes).size).toBe(hexes.length);
  });
});

// Own vectors, made by testdata/envelope-v3-transcript.py without this code.
describe("the version-3 transcript", () => {
  it.each(transcriptV3Vectors.cases)("matches the vector for $name", (vector) => {
    const transcript = transcriptV3({
      ...vector,
      senderSigningPublicKey: fromHex(vector.publicKey),
      inReplyTo: vector.inReplyTo === null ? null : fromHex(vector.inReplyTo),
    });
    expect(toHex(transcript)).toBe(vector.transcript);
    expect(toHex(ed25519.getPublicKey(fromHex(vector.secretKey)))).toBe(vector.publicKey);
    expect(toHex(signEd25519(fromHex(vector.secretKey), transcript))).toBe(vector.signature);
  });

  it("gives different bytes for the same fields under version 2 and with the note or reply moved", () => {
    const key = fromHex(rfc8032.cases[0].publicKey);
    const base = { senderAddress: "a", recipientAddress: "b", sentAt: 1, subject: "s", body: "b", senderSigningPublicKey: key };
    const three = { ...base, checkpoint: "", inReplyTo: null };
    const hexes = [
      toHex(transcriptV2(base)),
      toHex(transcriptV3(three)),
      toHex(transcriptV3({ ...three, checkpoint: "\u0000" })),
      toHex(transcriptV3({ ...three, body: "", checkpoint: "b" })),
      toHex(transcriptV3({ ...three, inReplyTo: new Uint8Array(32) })),
      toHex(transcriptV3({ ...three, checkpoint: "\u0001" + "\u0000".repeat(32) })),
    ];
    expect(new Set(hexes).size).toBe(hexes.length);
  });
});

describe("sealing and opening", () => {
  const ALICE = "alice@hushbox.test";
  const BOB = "bob@hushbox.test";
  let alice: KeyBundle;
  let bob: KeyBundle;
  let bobKeyHex: string;

  beforeAll(async () => {
    [alice, bob] = await Promise.all([generateKeyBundle(), generateKeyBundle()]);
    bobKeyHex = toHex(bob.ratchet.publicKey);
  });

  const sealToBob = (subject = "s", body = "b") => sealEnvelope(alice, ALICE, BOB, bobKeyHex, subject, body);
  const sealJson = (value: unknown) => sealPlaintext(bob.ratchet.publicKey, utf8Encode(JSON.stringify(value)));

  it("opens what was sealed to the recipient: version 3, both addresses, a valid signature", async () => {
    const before = Date.now();
    const opened = await openEnvelope(bob, await sealToBob("Grüße", "line one\nline two ✉"));
    expect(opened).toEqual({
      envelope: {
        version: 3,
        senderAddress: ALICE,
        recipientAddress: BOB,
        senderSigningPublicKey: toHex(alice.signing.publicKey),
        signature: expect.stringMatching(/^[0-9a-f]{128}$/),
        subject: "Grüße",
        body: "line one\nline two ✉",
        sentAt: expect.any(Number),
      },
      signatureValid: true,
    });
    expect(Number.isInteger(opened!.envelope.sentAt)).toBe(true);
    expect(opened!.envelope.sentAt).toBeGreaterThanOrEqual(before);
    expect(opened!.envelope.sentAt).toBeLessThanOrEqual(Date.now());
  });

  it("seals compact JSON with the keys in order behind a 32-byte enc, signed over the transcript", async () => {
    const sealed = await sealToBob("", "body");
    const text = plaintextOf(bob, sealed);
    const parsed = JSON.parse(text);
    expect(Object.keys(parsed)).toEqual([
      "version",
      "senderAddress",
      "recipientAddress",
      "senderSigningPublicKey",
      "signature",
      "subject",
      "body",
      "sentAt",
    ]);
    expect(text).toBe(JSON.stringify(parsed));
    expect(sealed.length).toBe(32 + utf8Encode(text).length + 16);
    const transcript = transcriptV3({ ...parsed, senderSigningPublicKey: alice.signing.publicKey, checkpoint: "", inReplyTo: null });
    expect(ed25519.verify(fromHex(parsed.signature), transcript, alice.signing.publicKey)).toBe(true);
  });

  it.each([
    ["with its checkpoint, which the signature covers", { checkpoint: CHECKPOINT }, CHECKPOINT],
    ["without a checkpoint, signed as an empty note", {}, ""],
  ])("carries the sender's signed head as the last member %s, with only the head's members", async (_, note, signedNote) => {
    const head = { treeSize: 9, rootHash: "ab".repeat(32), timestamp: 1_700_000_000_009, signature: "cd".repeat(64), ...note };
    const sealed = await sealEnvelope(alice, ALICE, BOB, bobKeyHex, "s", "b", { ...head, extra: 1 } as typeof head);
    const text = plaintextOf(bob, sealed);
    const parsed = JSON.parse(text);
    expect(Object.keys(parsed).at(-1)).toBe("treeHead");
    expect(text.endsWith(`,"treeHead":${JSON.stringify(head)}}`)).toBe(true);
    const transcript = transcriptV3({ ...parsed, senderSigningPublicKey: alice.signing.publicKey, checkpoint: signedNote, inReplyTo: null });
    expect(ed25519.verify(fromHex(parsed.signature), transcript, alice.signing.publicKey)).toBe(true);
    const opened = await openEnvelope(bob, sealed);
    expect(opened).toMatchObject({ signatureValid: true, envelope: { treeHead: head } });
  });

  it("gives different bytes when the same envelope is sealed twice", async () => {
    const first = await sealToBob();
    const second = await sealToBob();
    expect(toHex(first.subarray(0, 32))).not.toBe(toHex(second.subarray(0, 32)));
    expect(toHex(first)).not.toBe(toHex(second));
  });

  it("gives null when opened with another ratchet key", async () => {
    expect(await openEnvelope(alice, await sealToBob())).toBeNull();
  });

  it("gives null for every flipped byte of enc or ciphertext", async () => {
    const sealed = await sealToBob();
    for (let i = 0; i < sealed.length; i++) {
      const damaged = sealed.slice();
      damaged[i] ^= 0xff;
      expect(await openEnvelope(bob, damaged), `byte ${i}`).toBeNull();
    }
  });

  it.each([0, 1, 31, 32, 47])("gives null for a message of %i bytes", async (length) => {
    expect(await openEnvelope(bob, (await sealToBob()).subarray(0, length))).toBeNull();
  });

  it.each([
    ["an empty plaintext (48 bytes sealed)", ""],
    ["a plaintext that is not JSON", "hello"],
    ["a JSON number", "5"],
    ["JSON null", "null"],
    ["a JSON array", "[]"],
  ])("gives null for %s", async (_, plaintext) => {
    expect(await openEnvelope(bob, sealPlaintext(bob.ratchet.publicKey, utf8Encode(plaintext)))).toBeNull();
  });

  describe("an envelope changed after signing", () => {
    let envelope: Record<string, unknown>;

    beforeAll(async () => {
      envelope = JSON.parse(plaintextOf(bob, await sealToBob("subject", "body")));
    });

    async function openChanged(changes: Record<string, unknown>, without: string[] = []) {
      const changed = { ...envelope, ...changes };
      for (const member of without) delete changed[member];
      return openEnvelope(bob, sealJson(changed));
    }

    it.each([
      ["senderAddress", { senderAddress: "mallory@hushbox.test" }, false],
      ["recipientAddress, as one forwarding it would", { recipientAddress: "carol@hushbox.test" }, false],
      ["sentAt", { sentAt: 0 }, false],
      ["subject", { subject: "Subject" }, false],
      ["body", { body: "body " }, false],
      ["the signing key", { senderSigningPublicKey: rfc8032.cases[1].publicKey }, false],
      ["the signature, to garbage hex", { signature: "zz".repeat(64) }, false],
      ["inReplyTo, added", { inReplyTo: "ab".repeat(32) }, false],
      ["the carried head, added with a checkpoint", { treeHead: { ...HEAD, checkpoint: CHECKPOINT } }, false],
    ])("changing %s leaves signatureValid %s", async (_, changes, valid) => {
      const opened = await openChanged(changes);
      expect(opened!.signatureValid).toBe(valid);
      expect(opened!.envelope).toMatchObject(changes);
    });

    it("fails the signature when the carried head is swapped on the way", async () => {
      const withHead = JSON.parse(plaintextOf(bob, await sealEnvelope(alice, ALICE, BOB, bobKeyHex, "s", "b", { ...HEAD, checkpoint: CHECKPOINT })));
      expect((await openEnvelope(bob, sealJson(withHead)))!.signatureValid).toBe(true);
      const swapped = { ...HEAD, treeSize: 1024, checkpoint: transcriptV3Vectors.cases[1].checkpoint };
      const opened = await openEnvelope(bob, sealJson({ ...withHead, treeHead: swapped }));
      expect(opened).toMatchObject({ signatureValid: false, envelope: { treeHead: swapped } });
    });

    it.each<[string, Record<string, unknown>, string[]?]>([
      ["a 63-byte signature", { signature: "00".repeat(63) }],
      ["a 33-byte signing key", { senderSigningPublicKey: "00".repeat(33) }],
      ["a subject that is not text", { subject: 5 }],
      ["a signature that is not text", { signature: null }],
      ["a sentAt that is not a number", { sentAt: "today" }],
      ["a negative sentAt", { sentAt: -1 }],
      ["a sentAt with a fraction", { sentAt: 1.5 }],
      ["a sentAt beyond whole-number precision", { sentAt: 2 ** 53 }],
      ["a recipientAddress that is not text", { recipientAddress: 7 }],
      ["no recipientAddress", {}, ["recipientAddress"]],
      ["version 1", { version: 1 }],
      ["version 4", { version: 4 }],
      ['version "3"', { version: "3" }],
      ["version null", { version: null }],
      ["no body", {}, ["body"]],
      ["no senderSigningPublicKey", {}, ["senderSigningPublicKey"]],
      ["no senderAddress", {}, ["senderAddress"]],
      ["no sentAt", {}, ["sentAt"]],
      ["an inReplyTo in upper case", { inReplyTo: "AB".repeat(32) }],
      ["an inReplyTo of 31 bytes", { inReplyTo: "ab".repeat(31) }],
      ["an inReplyTo that is not text", { inReplyTo: 5 }],
      ["an inReplyTo of null", { inReplyTo: null }],
      ["a checkpoint that is not text", { treeHead: { ...HEAD, checkpoint: 7 } }],
      ["an empty checkpoint", { treeHead: { ...HEAD, checkpoint: "" } }],
      ["a checkpoint of 16 KiB and one byte", { treeHead: { ...HEAD, checkpoint: "c".repeat(16 * 1024 + 1) } }],
      ["a checkpoint of 16 KiB and two bytes in fewer characters", { treeHead: { ...HEAD, checkpoint: "✉".repeat(5462) } }],
    ])("gives null for %s", async (_, changes, without) => {
      expect(await openChanged(changes, without)).toBeNull();
    });

    it("opens a checkpoint of 16 KiB, the largest it takes", async () => {
      const treeHead = { ...HEAD, checkpoint: "c".repeat(16 * 1024) };
      expect((await openChanged({ treeHead }))!.envelope.treeHead).toEqual(treeHead);
    });

    it("drops every member the format does not define, and keeps the carried head as a head", async () => {
      const head = { treeSize: 3, rootHash: "ee".repeat(32), timestamp: 5, signature: "ff".repeat(64) };
      const opened = await openChanged({ replyTo: "x", extra: { nested: 1 }, treeHead: { ...head, more: 1 } });
      expect(opened!.signatureValid).toBe(true);
      expect(opened!.envelope).toEqual({ ...envelope, treeHead: head });
    });

    // Written as text: a value nested this deep is one no serialiser takes.
    const deepArrays = (depth: number, inner = "0") => "[".repeat(depth) + inner + "]".repeat(depth);
    const deepObjects = (depth: number) => '{"a":'.repeat(depth) + "0" + "}".repeat(depth);
    const manyMembers = (count: number) => "{" + Array.from({ length: count }, (_, i) => `"m${i}":0`).join(",") + "}";
    it.each<[string, string, string]>([
      ["an unknown member of arrays nested 100,000 deep", "extra", deepArrays(100_000)],
      ["an unknown member of objects nested 100,000 deep", "extra", deepObjects(100_000)],
      ["an unknown member nested just past the format", "extra", deepArrays(2)],
      ["a subject of arrays nested deep", "subject", deepArrays(50_000, '"s"')],
      ["a tree head nested deeper", "treeHead", `{"treeSize":${deepArrays(3)}}`],
      ["a tree head of many members", "treeHead", manyMembers(100_000)],
      ["a tree head of the wrong shape", "treeHead", '{"treeSize":-1,"rootHash":"ee","timestamp":0,"signature":"ff"}'],
      ["an unsigned tree head", "treeHead", `{"treeSize":1,"rootHash":"${"ee".repeat(32)}","timestamp":0}`],
      ["a sender address longer than any address", "senderAddress", JSON.stringify("a".repeat(250) + "@hushbox.test")],
      ["a recipient address longer than any address", "recipientAddress", JSON.stringify("a".repeat(250) + "@hushbox.test")],
      ["a subject of 16 KiB and one character", "subject", JSON.stringify("s".repeat(16 * 1024 + 1))],
      ["a signature with one hex digit more", "signature", JSON.stringify("00".repeat(64) + "0")],
      ["a sentAt too large for any number", "sentAt", "1e999"],
      ["a sentAt of a thousand digits", "sentAt", "9".repeat(1000)],
    ])("gives null for %s", async (_, member, valueText) => {
      const text = JSON.stringify({ ...envelope, [member]: "PLACEHOLDER" }).replace('"PLACEHOLDER"', () => valueText);
      expect(await openEnvelope(bob, sealPlaintext(bob.ratchet.publicKey, utf8Encode(text)))).toBeNull();
    });

    it("opens the largest envelope it takes and gives null for one byte more", async () => {
      const fill = (total: number) => {
        const bare = JSON.stringify({ ...envelope, pad: "" }).length;
        return utf8Encode(JSON.stringify({ ...envelope, pad: "x".repeat(total - bare) }));
      };
      const largest = await openEnvelope(bob, sealPlaintext(bob.ratchet.publicKey, fill(1024 * 1024)));
      expect(largest?.envelope).toEqual(envelope);
      expect(await openEnvelope(bob, sealPlaintext(bob.ratchet.publicKey, fill(1024 * 1024 + 1)))).toBeNull();
    });

    it("reads invalid UTF-8 as replacement characters", async () => {
      const text = JSON.stringify({ ...envelope, subject: "~" });
      const bytes = utf8Encode(text);
      bytes[text.indexOf('"subject":"~"') + '"subject":"'.length] = 0xff;
      const opened = await openEnvelope(bob, sealPlaintext(bob.ratchet.publicKey, bytes));
      expect(opened!.envelope.subject).toBe("\ufffd");
      expect(opened!.signatureValid).toBe(false);
    });
  });

  describe("an envelope of the first form (no version)", () => {
    function firstForm(subject: string, body: string, secretKey = alice.signing.secretKey) {
      return {
        senderAddress: ALICE,
        senderSigningPublicKey: toHex(alice.signing.publicKey),
        signature: toHex(signEd25519(secretKey, signingInput(subject, body))),
        subject,
        body,
        sentAt: 1_700_000_000_000,
      };
    }

    it("opens, signed over subject, a line feed and body", async () => {
      expect(signingInput("", "body")).toEqual(utf8Encode("\nbody"));
      const opened = await openEnvelope(bob, sealJson(firstForm("", "body")));
      expect(opened).toEqual({ envelope: firstForm("", "body"), signatureValid: true });
    });

    it.each([
      ["senderAddress", { senderAddress: "mallory@hushbox.test" }, true],
      ["sentAt", { sentAt: 0 }, true],
      ["a recipientAddress it never signed", { recipientAddress: BOB }, true],
      ["subject", { subject: "Subject" }, false],
      ["body", { body: "body " }, false],
    ])("changing %s leaves signatureValid %s", async (_, changes, valid) => {
      const opened = await openEnvelope(bob, sealJson({ ...firstForm("subject", "body"), ...changes }));
      expect(opened!.signatureValid).toBe(valid);
    });

    it("gives null for a wrong-length signature, as version 2 does", async () => {
      expect(await openEnvelope(bob, sealJson({ ...firstForm("s", "b"), signature: "00".repeat(65) }))).toBeNull();
    });
  });

  describe("an envelope of version 2", () => {
    function versionTwo(subject: string, body: string) {
      const fields = { senderAddress: ALICE, recipientAddress: BOB, sentAt: 1_765_886_400_000, subject, body };
      const signature = signEd25519(alice.signing.secretKey, transcriptV2({ ...fields, senderSigningPublicKey: alice.signing.publicKey }));
      return { version: 2, ...fields, senderSigningPublicKey: toHex(alice.signing.publicKey), signature: toHex(signature), treeHead: HEAD };
    }
    const reorder = ({ version, senderAddress, recipientAddress, senderSigningPublicKey, signature, subject, body, sentAt, treeHead }: ReturnType<typeof versionTwo>) =>
      ({ version, senderAddress, recipientAddress, senderSigningPublicKey, signature, subject, body, sentAt, treeHead });

    it.each([
      ["a checkpoint", CHECKPOINT, "ab".repeat(32)],
      ["a checkpoint and an inReplyTo version 3 would refuse", 7, "AB"],
    ])("opens, signed over its own transcript, and drops %s, which only version 3 defines", async (_, checkpoint, inReplyTo) => {
      const opened = await openEnvelope(bob, sealJson({ ...versionTwo("s", "b"), inReplyTo, treeHead: { ...HEAD, checkpoint } }));
      expect(opened).toEqual({ envelope: reorder(versionTwo("s", "b")), signatureValid: true });
    });

    it.each([
      ["subject", { subject: "S" }],
      ["the version, raised to 3", { version: 3 }],
      ["recipientAddress", { recipientAddress: "carol@hushbox.test" }],
    ])("fails the signature when %s changes", async (_, changes) => {
      expect((await openEnvelope(bob, sealJson({ ...versionTwo("s", "b"), ...changes })))!.signatureValid).toBe(false);
    });
  });

  // A signature that the bare ZIP-215 rules accept (shown above) still never counts.
  it.each(SMALL_ORDER_KEYS)("never counts a signature under the small-order key %s", async (key) => {
    const claim = { senderSigningPublicKey: key, signature: SIGNS_EVERYTHING };
    const secondForm = { ...JSON.parse(plaintextOf(bob, await sealToBob())), ...claim };
    const firstForm = { senderAddress: ALICE, ...claim, subject: "s", body: "b", sentAt: 0 };
    for (const envelope of [secondForm, firstForm]) {
      const opened = await openEnvelope(bob, sealJson(envelope));
      expect(opened).toMatchObject({ signatureValid: false, envelope: claim });
    }
  });

  // Whatever a sender seals, opening settles with a verdict or null; nothing escapes.
  it("answers any sealed plaintext with a verdict or null, never a failure", async () => {
    const hex = fc.string({ unit: fc.constantFrom(..."0123456789abcdef"), maxLength: 140 });
    const members = fc.record(
      {
        version: fc.oneof(fc.constant(2), fc.constant(3), fc.jsonValue()),
        senderAddress: fc.oneof(fc.string(), fc.jsonValue()),
        recipientAddress: fc.oneof(fc.string(), fc.jsonValue()),
        senderSigningPublicKey: fc.oneof(hex, fc.constant(toHex(alice.signing.publicKey)), fc.constantFrom(...SMALL_ORDER_KEYS)),
        signature: fc.oneof(hex, fc.constant("00".repeat(64)), fc.jsonValue()),
        subject: fc.oneof(fc.string(), fc.jsonValue()),
        body: fc.oneof(fc.string(), fc.jsonValue()),
        sentAt: fc.oneof(fc.integer(), fc.double(), fc.jsonValue()),
        inReplyTo: fc.oneof(hex, fc.jsonValue()),
        treeHead: fc.oneof(fc.constant({ ...HEAD, checkpoint: CHECKPOINT }), fc.jsonValue().map((checkpoint) => ({ ...HEAD, checkpoint })), fc.jsonValue()),
      },
      { requiredKeys: [] },
    );
    const plaintexts = fc.oneof(
      members.map((envelope) => utf8Encode(JSON.stringify(envelope))),
      fc.jsonValue().map((value) => utf8Encode(JSON.stringify(value))),
      fc.uint8Array({ maxLength: 64 }),
    );
    await fc.assert(
      fc.asyncProperty(plaintexts, async (plaintext) => {
        const outcome = await openEnvelope(bob, sealPlaintext(bob.ratchet.publicKey, plaintext));
        if (outcome === null) return;
        expect(typeof outcome.signatureValid).toBe("boolean");
        expect(typeof outcome.envelope.subject).toBe("string");
        if (outcome.envelope.version !== undefined) expect(typeof outcome.envelope.recipientAddress).toBe("string");
      }),
      { seed: 20261216, numRuns: 300 },
    );
  });

  it.each(["", "00".repeat(31), "00".repeat(33), "a".repeat(63)])(
    "refuses the recipient key %j that is not 32 bytes",
    async (keyHex) => {
      await expect(sealEnvelope(alice, ALICE, BOB, keyHex, "s", "b")).rejects.toThrow(new Error("Invalid length of the key"));
    },
  );

  // RFC 7748 section 6.1: exchanges with these points give all zeros.
  it.each([
    ["zero", "00".repeat(32)],
    ["one", "01" + "00".repeat(31)],
    ["p - 1", "ec" + "ff".repeat(30) + "7f"],
    ["p, non-canonical zero", "ed" + "ff".repeat(30) + "7f"],
    ["p + 1, non-canonical one", "ee" + "ff".repeat(30) + "7f"],
    ["an order-8 point", "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"],
    ["the other order-8 point", "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157"],
    ["zero with the unused top bit set", "00".repeat(31) + "80"],
  ])("refuses the recipient key %s", async (_, keyHex) => {
    await expect(sealEnvelope(alice, ALICE, BOB, keyHex, "s", "b")).rejects.toThrow(
      new Error("invalid private or public key received"),
    );
  });

  it("gives null for an enc on which the exchange is all zeros", async () => {
    const sealed = await sealToBob();
    sealed.set(new Uint8Array(32), 0);
    expect(await openEnvelope(bob, sealed)).toBeNull();
  });
});
