import { ed25519 } from "@noble/curves/ed25519.js";
import fc from "fast-check";
import { beforeAll, describe, expect, it } from "vitest";
import { type Bytes, concatBytes, fromHex, toHex, utf8Decode, utf8Encode } from "./bytes";
import { openEnvelope, sealEnvelope, signEd25519, signingInput, verifyEd25519 } from "./envelope";
import { setupBaseReceiver, setupBaseSender } from "./hpke";
import { generateKeyBundle, type KeyBundle } from "./keys";
import rfc8032 from "./testdata/ed25519-rfc8032.json";
import zip215 from "./testdata/ed25519-zip215.json";

const EMPTY = new Uint8Array(0);
const GROUP_ORDER = 2n ** 252n + 27742317777372353535851937790883648493n;

function scalarBytes(value: bigint): Bytes {
  const bytes = new Uint8Array(32);
  for (let i = 0; i < 32; i++) bytes[i] = Number((value >> BigInt(8 * i)) & 0xffn);
  return bytes;
}

function scalarValue(bytes: Uint8Array): bigint {
  return bytes.reduceRight((value, byte) => (value << 8n) | BigInt(byte), 0n);
}

// Seals any plaintext the way a sender's client would, well-formed or not.
function sealPlaintext(recipientPublicKey: Uint8Array, plaintext: Uint8Array): Bytes {
  const { enc, context } = setupBaseSender(recipientPublicKey, EMPTY);
  return concatBytes(enc, context.seal(EMPTY, plaintext));
}

function plaintextOf(recipient: KeyBundle, sealed: Uint8Array): string {
  return utf8Decode(setupBaseReceiver(sealed.subarray(0, 32), recipient.ratchet.secretKey, EMPTY).open(EMPTY, sealed.subarray(32)));
}

describe("Ed25519", () => {
  // RFC 8032 section 7.1.
  it.each(rfc8032.cases)("signs and verifies $name", ({ secretKey, publicKey, message, signature }) => {
    const signed = signEd25519(fromHex(secretKey), fromHex(message));
    expect(toHex(signed)).toBe(signature);
    expect(verifyEd25519(fromHex(publicKey), fromHex(message), signed)).toBe(true);
    const otherMessage = concatBytes(fromHex(message), Uint8Array.of(0));
    expect(verifyEd25519(fromHex(publicKey), otherMessage, signed)).toBe(false);
  });

  // ZIP-215 small-order and non-canonical encodings of A and R, S = 0.
  it.each(zip215.cases.map((c, i) => [i, c] as const))("decides ZIP-215 case %i as listed", (_, { vk_bytes, sig_bytes, valid_zip215 }) => {
    expect(verifyEd25519(fromHex(vk_bytes), fromHex(zip215.message), fromHex(sig_bytes))).toBe(valid_zip215);
  });

  it.each([
    ["S + L", (s: bigint) => s + GROUP_ORDER],
    ["L itself", () => GROUP_ORDER],
    ["the largest 256-bit value", () => 2n ** 256n - 1n],
  ])("refuses a signature whose S is %s", (_, replaceS) => {
    const [first] = rfc8032.cases;
    const signature = fromHex(first.signature);
    signature.set(scalarBytes(replaceS(scalarValue(signature.subarray(32)))), 32);
    expect(verifyEd25519(fromHex(first.publicKey), fromHex(first.message), signature)).toBe(false);
  });

  it.each([
    ["a 63-byte signature", 32, 63, "signature is not 64 bytes"],
    ["a 65-byte signature", 32, 65, "signature is not 64 bytes"],
    ["a 31-byte key", 31, 64, "signing public key is not 32 bytes"],
    ["an empty key", 0, 64, "signing public key is not 32 bytes"],
  ])("fails on %s", (_, keyLength, signatureLength, failure) => {
    expect(() => verifyEd25519(new Uint8Array(keyLength), EMPTY, new Uint8Array(signatureLength))).toThrow(failure);
  });
});

describe("sealing and opening", () => {
  let alice: KeyBundle;
  let bob: KeyBundle;
  let bobKeyHex: string;

  beforeAll(async () => {
    [alice, bob] = await Promise.all([generateKeyBundle(), generateKeyBundle()]);
    bobKeyHex = toHex(bob.ratchet.publicKey);
  });

  it("opens what was sealed to the recipient, with a valid signature", async () => {
    const before = Date.now();
    const sealed = await sealEnvelope(alice, "alice@hushbox.test", bobKeyHex, "Grüße", "line one\nline two ✉");
    const opened = await openEnvelope(bob, sealed);
    expect(opened).toEqual({
      envelope: {
        senderAddress: "alice@hushbox.test",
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

  it("seals compact JSON with the keys in order behind a 32-byte enc", async () => {
    const sealed = await sealEnvelope(alice, "alice@hushbox.test", bobKeyHex, "s", "b");
    const text = plaintextOf(bob, sealed);
    const parsed = JSON.parse(text);
    expect(Object.keys(parsed)).toEqual(["senderAddress", "senderSigningPublicKey", "signature", "subject", "body", "sentAt"]);
    expect(text).toBe(JSON.stringify(parsed));
    expect(sealed.length).toBe(32 + utf8Encode(text).length + 16);
  });

  it("carries the sender's signed head as the last member, with only the signed members", async () => {
    const head = { treeSize: 9, rootHash: "ab".repeat(32), timestamp: 1_700_000_000_009, signature: "cd".repeat(64) };
    const sealed = await sealEnvelope(alice, "alice@hushbox.test", bobKeyHex, "s", "b", { ...head, extra: 1 } as typeof head);
    const text = plaintextOf(bob, sealed);
    expect(Object.keys(JSON.parse(text))).toEqual(["senderAddress", "senderSigningPublicKey", "signature", "subject", "body", "sentAt", "treeHead"]);
    expect(text.endsWith(`,"treeHead":${JSON.stringify(head)}}`)).toBe(true);
    const opened = await openEnvelope(bob, sealed);
    expect(opened).toMatchObject({ signatureValid: true, envelope: { treeHead: head } });
  });

  it("signs an empty subject over a line feed followed by the body", async () => {
    expect(signingInput("", "body")).toEqual(utf8Encode("\nbody"));
    const sealed = await sealEnvelope(alice, "alice@hushbox.test", bobKeyHex, "", "body");
    const opened = await openEnvelope(bob, sealed);
    expect(opened!.signatureValid).toBe(true);
    expect(ed25519.verify(fromHex(opened!.envelope.signature), utf8Encode("\nbody"), alice.signing.publicKey)).toBe(true);
  });

  it("gives different bytes when the same envelope is sealed twice", async () => {
    const first = await sealEnvelope(alice, "alice@hushbox.test", bobKeyHex, "s", "b");
    const second = await sealEnvelope(alice, "alice@hushbox.test", bobKeyHex, "s", "b");
    expect(toHex(first.subarray(0, 32))).not.toBe(toHex(second.subarray(0, 32)));
    expect(toHex(first)).not.toBe(toHex(second));
  });

  it("gives null when opened with another ratchet key", async () => {
    const sealed = await sealEnvelope(alice, "alice@hushbox.test", bobKeyHex, "s", "b");
    expect(await openEnvelope(alice, sealed)).toBeNull();
  });

  it("gives null for every flipped byte of enc or ciphertext", async () => {
    const sealed = await sealEnvelope(alice, "alice@hushbox.test", bobKeyHex, "s", "b");
    for (let i = 0; i < sealed.length; i++) {
      const damaged = sealed.slice();
      damaged[i] ^= 0xff;
      expect(await openEnvelope(bob, damaged), `byte ${i}`).toBeNull();
    }
  });

  it.each([0, 1, 31, 32, 47])("gives null for a message of %i bytes", async (length) => {
    const sealed = await sealEnvelope(alice, "alice@hushbox.test", bobKeyHex, "s", "b");
    expect(await openEnvelope(bob, sealed.subarray(0, length))).toBeNull();
  });

  it.each([
    ["an empty plaintext (48 bytes sealed)", "", SyntaxError],
    ["a plaintext that is not JSON", "hello", SyntaxError],
    ["a JSON number", "5", "envelope is not a JSON object"],
    ["JSON null", "null", "envelope is not a JSON object"],
    ["a JSON array", "[]", "envelope is not a JSON object"],
  ])("fails on %s", async (_, plaintext, failure) => {
    const sealed = sealPlaintext(bob.ratchet.publicKey, utf8Encode(plaintext));
    await expect(openEnvelope(bob, sealed)).rejects.toThrow(failure);
  });

  describe("an envelope changed by its sender", () => {
    let envelope: Record<string, unknown>;

    beforeAll(async () => {
      const sealed = await sealEnvelope(alice, "alice@hushbox.test", bobKeyHex, "subject", "body");
      envelope = JSON.parse(plaintextOf(bob, sealed));
    });

    async function openChanged(changes: Record<string, unknown>, without: string[] = []) {
      const changed = { ...envelope, ...changes };
      for (const member of without) delete changed[member];
      return openEnvelope(bob, sealPlaintext(bob.ratchet.publicKey, utf8Encode(JSON.stringify(changed))));
    }

    it.each([
      ["senderAddress", { senderAddress: "mallory@hushbox.test" }, true],
      ["sentAt", { sentAt: 0 }, true],
      ["a further member", { replyTo: "x" }, true],
      ["subject", { subject: "Subject" }, false],
      ["body", { body: "body " }, false],
      ["the signing key", { senderSigningPublicKey: rfc8032.cases[1].publicKey }, false],
      ["the signature, to garbage hex", { signature: "zz".repeat(64) }, false],
    ])("changing %s leaves signatureValid %s", async (_, changes, valid) => {
      const opened = await openChanged(changes);
      expect(opened!.signatureValid).toBe(valid);
      expect(opened!.envelope).toMatchObject(changes);
    });

    it.each([
      ["a 63-byte signature", { signature: "00".repeat(63) }, "signature is not 64 bytes"],
      ["a 33-byte signing key", { senderSigningPublicKey: "00".repeat(33) }, "signing public key is not 32 bytes"],
      ["a subject that is not text", { subject: 5 }, "envelope member subject is not text"],
      ["a signature that is not text", { signature: null }, "envelope member signature is not text"],
      ["a sentAt that is not a number", { sentAt: "today" }, "envelope member sentAt is not a number"],
    ])("fails on %s", async (_, changes, failure) => {
      await expect(openChanged(changes)).rejects.toThrow(failure);
    });

    it.each(["body", "senderSigningPublicKey", "senderAddress", "sentAt"])("fails when %s is missing", async (member) => {
      await expect(openChanged({}, [member])).rejects.toThrow("envelope member " + member);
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

  // Whatever a sender seals, opening settles with a verdict, a JSON syntax
  // error or one of the envelope's own failure texts; nothing else escapes.
  it("answers any sealed plaintext with a verdict or a clear failure", async () => {
    const hex = fc.string({ unit: fc.constantFrom(..."0123456789abcdef"), maxLength: 140 });
    const members = fc.record(
      {
        senderAddress: fc.oneof(fc.string(), fc.jsonValue()),
        senderSigningPublicKey: fc.oneof(hex, fc.constant(toHex(alice.signing.publicKey)), fc.jsonValue()),
        signature: fc.oneof(hex, fc.constant("00".repeat(64)), fc.jsonValue()),
        subject: fc.oneof(fc.string(), fc.jsonValue()),
        body: fc.oneof(fc.string(), fc.jsonValue()),
        sentAt: fc.oneof(fc.integer(), fc.jsonValue()),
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
        const outcome = await openEnvelope(bob, sealPlaintext(bob.ratchet.publicKey, plaintext)).catch((failure) => failure);
        if (outcome instanceof SyntaxError) return;
        if (outcome instanceof Error) {
          expect(outcome.message).toMatch(/^(envelope member |envelope is not|signature is not 64|signing public key is not 32)/);
          return;
        }
        expect(typeof outcome.signatureValid).toBe("boolean");
        expect(typeof outcome.envelope.subject).toBe("string");
      }),
      { seed: 20261216, numRuns: 300 },
    );
  });

  it.each(["", "00".repeat(31), "00".repeat(33), "a".repeat(63)])(
    "refuses the recipient key %j that is not 32 bytes",
    async (keyHex) => {
      await expect(sealEnvelope(alice, "alice@hushbox.test", keyHex, "s", "b")).rejects.toThrow(
        new Error("Invalid length of the key"),
      );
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
    await expect(sealEnvelope(alice, "alice@hushbox.test", keyHex, "s", "b")).rejects.toThrow(
      new Error("invalid private or public key received"),
    );
  });

  it("gives null for an enc on which the exchange is all zeros", async () => {
    const sealed = await sealEnvelope(alice, "alice@hushbox.test", bobKeyHex, "s", "b");
    sealed.set(new Uint8Array(32), 0);
    expect(await openEnvelope(bob, sealed)).toBeNull();
  });
});
