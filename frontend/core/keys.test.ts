import { ed25519, x25519 } from "@noble/curves/ed25519.js";
import { validateMnemonic } from "@scure/bip39";
import { wordlist } from "@scure/bip39/wordlists/english.js";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fromHex, sha256Concat, toHex, utf8Encode } from "./bytes";
import {
  generateKeyBundle,
  generateRatchetKeyPair,
  generateIdentity,
  generateRecoveryPhrase,
  generateSigningKeyPair,
  identityFromPhrase,
  phraseToSeed,
  phraseToSeedNative,
} from "./keys";
import { randomBytes } from "./random";
import bip39 from "./testdata/bip39-english.json";
import identityVectors from "./testdata/identity-from-phrase.json";
import rfc8032 from "./testdata/ed25519-rfc8032.json";

vi.mock("./random", async (importOriginal) => {
  const real = await importOriginal<typeof import("./random")>();
  return { randomBytes: vi.fn(real.randomBytes) };
});

// Feeds the given byte strings, in order, to the next draws of the random source.
function drawNext(...draws: Uint8Array[]): void {
  for (const draw of draws) {
    vi.mocked(randomBytes).mockImplementationOnce((length) => {
      expect(length).toBe(draw.length);
      return new Uint8Array(draw);
    });
  }
}

const ABANDON_ABOUT = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

afterEach(() => {
  vi.mocked(randomBytes).mockReset();
});

describe("signing key pair", () => {
  // RFC 8032 section 7.1: the public key derived from each 32-byte secret.
  it.each(rfc8032.cases)("derives the public key of $name", async ({ secretKey, publicKey }) => {
    drawNext(fromHex(secretKey));
    const pair = await generateSigningKeyPair();
    expect(toHex(pair.secretKey)).toBe(secretKey);
    expect(toHex(pair.publicKey)).toBe(publicKey);
  });
});

describe("ratchet key pair", () => {
  it("derives the RFC 7748 section 6.1 public key", () => {
    drawNext(fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    expect(toHex(generateRatchetKeyPair().publicKey)).toBe(
      "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
    );
  });

  it("keeps the secret exactly as drawn, unclamped", () => {
    const drawn = new Uint8Array(32).fill(0xff);
    drawNext(drawn);
    const pair = generateRatchetKeyPair();
    expect(pair.secretKey).toEqual(drawn);
    const clamped = drawn.slice();
    clamped[0] &= 0xf8;
    clamped[31] = (clamped[31] & 0x7f) | 0x40;
    expect(pair.publicKey).toEqual(x25519.getPublicKey(clamped));
  });
});

describe("key bundle", () => {
  it("draws the signing pair first, then the ratchet pair, at epoch 0", async () => {
    const first = new Uint8Array(32).fill(1);
    const second = new Uint8Array(32).fill(2);
    drawNext(first, second);
    const bundle = await generateKeyBundle();
    expect(bundle.signing).toEqual({ secretKey: first, publicKey: ed25519.getPublicKey(first) });
    expect(bundle.ratchet).toEqual({ secretKey: second, publicKey: x25519.getPublicKey(second) });
    expect(bundle.ratchetEpoch).toBe(0);
  });
});

describe("new identity", () => {
  it("draws the phrase first, takes its signing key from it, then draws the ratchet pair, at epoch 0", async () => {
    const entropy = fromHex(bip39.vectors[1]!.entropy);
    const ratchetSecret = new Uint8Array(32).fill(2);
    drawNext(entropy, ratchetSecret);
    const { phrase, bundle } = await generateIdentity();
    expect(phrase).toBe(bip39.vectors[1]!.mnemonic);
    expect(bundle.signing).toEqual(identityFromPhrase(phrase));
    expect(bundle.ratchet).toEqual({ secretKey: ratchetSecret, publicKey: x25519.getPublicKey(ratchetSecret) });
    expect(bundle.ratchetEpoch).toBe(0);
  });
});

describe("recovery phrase", () => {
  const twelveWordVectors = bip39.vectors.filter((vector) => vector.wordCount === 12);

  // trezor/python-mnemonic English vectors: entropy to phrase.
  it.each(twelveWordVectors)("turns entropy $entropy into its phrase", ({ entropy, mnemonic }) => {
    drawNext(fromHex(entropy));
    expect(generateRecoveryPhrase()).toBe(mnemonic);
  });

  it("draws from the standard English list", async () => {
    // SHA-256 of english.txt (trezor/python-mnemonic), one word a line.
    const listHash = await sha256Concat(utf8Encode(wordlist.join("\n") + "\n"));
    expect(toHex(listHash)).toBe("2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
  });

  it("is twelve listed words with a valid checksum", () => {
    const phrase = generateRecoveryPhrase();
    expect(phrase.split(" ")).toHaveLength(12);
    expect(validateMnemonic(phrase, wordlist)).toBe(true);
  });
});

describe("phraseToSeed", () => {
  // trezor/python-mnemonic English vectors with the empty passphrase.
  it.each(bip39.vectors)("derives the seed of $mnemonic", ({ mnemonic, seedEmptyPassphrase }) => {
    expect(toHex(phraseToSeed(mnemonic))).toBe(seedEmptyPassphrase);
  });

  it.each(bip39.vectors)("derives the same seed natively for $mnemonic", async ({ mnemonic, seedEmptyPassphrase }) => {
    expect(toHex(await phraseToSeedNative(mnemonic))).toBe(seedEmptyPassphrase);
  });

  it("refuses a wrong word count natively too", async () => {
    await expect(phraseToSeedNative(ABANDON_ABOUT + " about")).rejects.toThrow(new Error("Invalid mnemonic"));
  });

  it.each([
    ["eleven words", ABANDON_ABOUT.replace("abandon ", "")],
    ["thirteen words", ABANDON_ABOUT + " about"],
    ["a leading space", " " + ABANDON_ABOUT],
    ["a trailing space", ABANDON_ABOUT + " "],
    ["a tab between words", ABANDON_ABOUT.replace(" ", "\t")],
    ["nothing", ""],
  ])("refuses a phrase with %s", (_, phrase) => {
    expect(() => phraseToSeed(phrase)).toThrow(new Error("Invalid mnemonic"));
  });

  it("counts two spaces in a row as an empty word", () => {
    const elevenWithDoubleSpace = ABANDON_ABOUT.replace("abandon ", "").replace(" ", "  ");
    expect(phraseToSeed(elevenWithDoubleSpace)).toHaveLength(64);
    expect(() => phraseToSeed(ABANDON_ABOUT.replace(" ", "  "))).toThrow("Invalid mnemonic");
  });

  it("neither looks words up nor checks the checksum", () => {
    const reference = toHex(phraseToSeed(ABANDON_ABOUT));
    const variants = [
      ABANDON_ABOUT.replace(/about$/, "abandon"),
      ABANDON_ABOUT.replace(/about$/, "hushbox"),
      ABANDON_ABOUT.toUpperCase(),
    ].map((phrase) => toHex(phraseToSeed(phrase)));
    expect(new Set([reference, ...variants]).size).toBe(4);
  });

  it("normalizes to NFKD before counting and hashing", () => {
    const composed = ABANDON_ABOUT.replace(/about$/, "caf\u00e9");
    const decomposed = ABANDON_ABOUT.replace(/about$/, "cafe\u0301");
    expect(phraseToSeed(composed)).toEqual(phraseToSeed(decomposed));
    expect(phraseToSeed(ABANDON_ABOUT.replace(" ", "\u00a0"))).toEqual(phraseToSeed(ABANDON_ABOUT));
  });
});

describe("identityFromPhrase", () => {
  it.each(identityVectors.vectors)("brings back the signing key of $phrase", ({ phrase, signingSecretKey, signingPublicKey }) => {
    const identity = identityFromPhrase(phrase);
    expect(toHex(identity.secretKey)).toBe(signingSecretKey);
    expect(toHex(identity.publicKey)).toBe(signingPublicKey);
  });

  it("draws nothing from the random source, and signs what its public key verifies", () => {
    const identity = identityFromPhrase(ABANDON_ABOUT);
    expect(randomBytes).not.toHaveBeenCalled();
    const message = utf8Encode("hushbox");
    expect(ed25519.verify(ed25519.sign(message, identity.secretKey), message, identity.publicKey)).toBe(true);
  });
});
