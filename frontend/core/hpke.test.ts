import { afterEach, describe, expect, it, vi } from "vitest";
import { fromHex, toHex } from "./bytes";
import { deriveKeyPair, setupBaseReceiver, setupBaseSender } from "./hpke";
import { randomBytes } from "./random";
import hpkeVectors from "./testdata/hpke-base-x25519-sha256-chacha.json";

vi.mock("./random", async (importOriginal) => {
  const real = await importOriginal<typeof import("./random")>();
  return { randomBytes: vi.fn(real.randomBytes) };
});

afterEach(() => {
  vi.mocked(randomBytes).mockReset();
});

// RFC 9180 appendix A.2.1: base mode, DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, ChaCha20-Poly1305.
const [vector] = hpkeVectors;
const info = fromHex(vector.info);

describe("RFC 9180 A.2.1 vectors", () => {
  it("derives both key pairs from their input keying material", () => {
    const recipient = deriveKeyPair(fromHex(vector.ikmR));
    expect(toHex(recipient.secretKey)).toBe(vector.skRm);
    expect(toHex(recipient.publicKey)).toBe(vector.pkRm);
    const ephemeral = deriveKeyPair(fromHex(vector.ikmE));
    expect(toHex(ephemeral.secretKey)).toBe(vector.skEm);
    expect(toHex(ephemeral.publicKey)).toBe(vector.pkEm);
  });

  it("encapsulates from ikmE and seals every encryption byte for byte", () => {
    vi.mocked(randomBytes).mockImplementationOnce((length) => {
      expect(length).toBe(32);
      return fromHex(vector.ikmE);
    });
    const { enc, context } = setupBaseSender(fromHex(vector.pkRm), info);
    expect(toHex(enc)).toBe(vector.enc);
    expect(toHex(context.key)).toBe(vector.key);
    expect(toHex(context.baseNonce)).toBe(vector.base_nonce);
    for (const { aad, pt, ct } of vector.encryptions) {
      expect(toHex(context.seal(fromHex(aad), fromHex(pt)))).toBe(ct);
    }
  });

  it("decapsulates with skRm and opens every encryption", () => {
    const context = setupBaseReceiver(fromHex(vector.enc), fromHex(vector.skRm), info);
    expect(toHex(context.key)).toBe(vector.key);
    expect(toHex(context.baseNonce)).toBe(vector.base_nonce);
    for (const { aad, pt, ct } of vector.encryptions) {
      expect(toHex(context.open(fromHex(aad), fromHex(ct)))).toBe(pt);
    }
  });

  it("refuses the first encryption under another aad or out of sequence", () => {
    const [first, second] = vector.encryptions;
    expect(() => setupBaseReceiver(fromHex(vector.enc), fromHex(vector.skRm), info).open(fromHex(second.aad), fromHex(first.ct))).toThrow();
    const context = setupBaseReceiver(fromHex(vector.enc), fromHex(vector.skRm), info);
    expect(() => context.open(fromHex(second.aad), fromHex(second.ct))).toThrow();
  });
});
