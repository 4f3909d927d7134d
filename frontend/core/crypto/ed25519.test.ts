import { describe, expect, it } from "vitest";
import { type Bytes, concatBytes, fromHex, toHex, utf8Encode } from "../bytes";
import rfc8032 from "../testdata/ed25519-rfc8032.json";
import zip215 from "../testdata/ed25519-zip215.json";
import { SIGNS_EVERYTHING, SMALL_ORDER_KEYS } from "../testing/smallOrderKeys";
import { signEd25519, signingKeyProblem, verifyEd25519 } from "./ed25519";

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

describe("keys of small order", () => {
  it("are recognised in all 14 encodings, and nothing else is", () => {
    expect(SMALL_ORDER_KEYS).toHaveLength(14);
    for (const key of SMALL_ORDER_KEYS) expect(signingKeyProblem(fromHex(key)), key).toBe("small-order");
    for (const { publicKey } of rfc8032.cases) expect(signingKeyProblem(fromHex(publicKey)), publicKey).toBeNull();
    // y = 2 is on no curve point; lengths other than 32 are no key at all.
    expect(signingKeyProblem(fromHex("02" + "00".repeat(31)))).toBe("not-a-point");
    expect(signingKeyProblem(new Uint8Array(31))).toBe("not-32-bytes");
  });

  it("make a signature of S = 0 verify for any message under the bare ZIP-215 rules", () => {
    for (const key of SMALL_ORDER_KEYS) {
      expect(verifyEd25519(fromHex(key), utf8Encode("anything at all"), fromHex(SIGNS_EVERYTHING)), key).toBe(true);
    }
  });
});
