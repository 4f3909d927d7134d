import fc from "fast-check";
import { createCipheriv, createDecipheriv, pbkdf2Sync } from "node:crypto";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { fromBase64, fromHex, toBase64, utf8Encode } from "./bytes";
import type { KeyBundle } from "./keys";
import {
  clearVault,
  decodeKeyBundle,
  deriveVaultKey,
  encodeKeyBundle,
  hasVault,
  loadVault,
  openVault,
  saveVault,
  sealVault,
  type SealedVault,
} from "./vault";

// Key material only needs distinct, recognisable bytes here.
const BUNDLE: KeyBundle = {
  signing: { secretKey: new Uint8Array(32).fill(0x00), publicKey: new Uint8Array(32).fill(0xff) },
  ratchet: { secretKey: new Uint8Array(32).fill(0x01), publicKey: new Uint8Array(32).fill(0x02) },
  ratchetEpoch: 0,
};
const BUNDLE_JSON =
  '{"signing":{"secretKey":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","publicKey":"//////////////////////////////////////////8="},' +
  '"ratchet":{"secretKey":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=","publicKey":"AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI="},' +
  '"ratchetEpoch":0}';

// A BIP-39 English vector; its seed (empty passphrase) feeds the reference derivation below.
const PHRASE = "legal winner thank year wave sausage worth useful legal winner thank yellow";
const PHRASE_SEED = fromHex(
  "878386efb78845b3355bd15ea4d39ef97d179cb712b77d5c12b6be415fffeffe5f377ba02bf3f8544ab800b955e51fbff09828f682052a20faa6addbbddfb096",
);
const ADDRESS = "alice@hushbox.test";

// The same construction written with Node's own primitives, independent of the code under test.
function referenceKey(salt: Uint8Array): Buffer {
  return pbkdf2Sync(PHRASE_SEED, salt, 600000, 32, "sha256");
}

function referenceSeal(plaintext: Uint8Array, salt: Uint8Array, iv: Uint8Array): SealedVault {
  const cipher = createCipheriv("aes-256-gcm", referenceKey(salt), iv);
  const ciphertext = Buffer.concat([cipher.update(plaintext), cipher.final(), cipher.getAuthTag()]);
  return { salt: toBase64(salt), iv: toBase64(iv), ciphertext: toBase64(ciphertext) };
}

function referenceOpen(sealed: SealedVault): string {
  const ciphertext = fromBase64(sealed.ciphertext);
  const decipher = createDecipheriv("aes-256-gcm", referenceKey(fromBase64(sealed.salt)), fromBase64(sealed.iv));
  decipher.setAuthTag(ciphertext.subarray(-16));
  return Buffer.concat([decipher.update(ciphertext.subarray(0, -16)), decipher.final()]).toString("utf8");
}

function storedVault(): SealedVault {
  return JSON.parse(localStorage.getItem("hushbox.encryptedBundle")!);
}

// A store that logs every write and refuses writes to one key.
class RecordingStorage extends Map<string, string> {
  readonly writes: string[] = [];

  constructor(entries: [string, string][] = [], private readonly refusedKey?: string) {
    super(entries);
  }

  getItem(key: string): string | null {
    return this.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    if (key === this.refusedKey) throw new Error("quota exceeded");
    this.writes.push(key);
    this.set(key, value);
  }
}

beforeEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
});

// An identity with day keys: its ring follows the older members, which stay as they were.
const RING_BUNDLE: KeyBundle = {
  ...BUNDLE,
  ratchetEpoch: 2,
  dayKeys: {
    generation: 1,
    firstDay: "2026-12-16",
    keys: [
      { day: "2026-12-18", pair: { secretKey: new Uint8Array(32).fill(0x03), publicKey: new Uint8Array(32).fill(0x04) } },
      { day: "2026-12-19", pair: { secretKey: new Uint8Array(32).fill(0x05), publicKey: new Uint8Array(32).fill(0x06) } },
    ],
  },
};

describe("key bundle encoding", () => {
  it("writes compact JSON with its keys in order", () => {
    expect(new TextDecoder().decode(encodeKeyBundle(BUNDLE))).toBe(BUNDLE_JSON);
    expect(decodeKeyBundle(utf8Encode(BUNDLE_JSON))).toEqual(BUNDLE);
  });

  it.each([
    ["text that is not JSON", "{signing"],
    ["a key that is not Base64", BUNDLE_JSON.replace("AQEB", "AQE!")],
    ["a missing key pair", '{"signing":{"secretKey":"","publicKey":""},"ratchetEpoch":0}'],
    ["a key that is not text", BUNDLE_JSON.replace('"AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI="', "7")],
    ["JSON null", "null"],
  ])("refuses %s", (_, text) => {
    expect(() => decodeKeyBundle(utf8Encode(text))).toThrow(Error);
  });

  it("keeps the day keys after the older members, and reads them back", () => {
    const text = new TextDecoder().decode(encodeKeyBundle(RING_BUNDLE));
    expect(text.startsWith(BUNDLE_JSON.replace('"ratchetEpoch":0}', '"ratchetEpoch":2,"dayKeys":{"generation":1,"firstDay":"2026-12-16","keys":[{"day":"2026-12-18","secretKey":"AwMD'))).toBe(true);
    expect(decodeKeyBundle(utf8Encode(text))).toEqual(RING_BUNDLE);
  });

  const ringText = (ring: unknown) => BUNDLE_JSON.replace('"ratchetEpoch":0}', `"ratchetEpoch":0,"dayKeys":${JSON.stringify(ring)}}`);
  const key = { day: "2026-12-18", secretKey: toBase64(new Uint8Array(32)), publicKey: toBase64(new Uint8Array(32)) };
  it.each([
    ["a ring that is not an object", "7"],
    ["a fractional generation", { generation: 0.5, firstDay: "2026-12-18", keys: [] }],
    ["an unreal first day", { generation: 0, firstDay: "2026-02-30", keys: [] }],
    ["keys that are no list", { generation: 0, firstDay: "2026-12-18", keys: {} }],
    ["a key without its day", { generation: 0, firstDay: "2026-12-18", keys: [{ ...key, day: undefined }] }],
    ["more keys than a ring ever holds", { generation: 0, firstDay: "2026-12-18", keys: Array(65).fill(key) }],
  ])("refuses a vault with %s", (_, ring) => {
    expect(() => decodeKeyBundle(utf8Encode(ringText(ring)))).toThrow("malformed key bundle");
  });
});

describe("sealing", { timeout: 60_000 }, () => {
  it("derives a non-extractable AES-256-GCM key for encryption and decryption", async () => {
    const key = await deriveVaultKey(PHRASE, new Uint8Array(16));
    expect(key.extractable).toBe(false);
    expect(key.algorithm).toEqual({ name: "AES-GCM", length: 256 });
    expect([...key.usages].sort()).toEqual(["decrypt", "encrypt"]);
  });

  it("opens a vault sealed with the reference construction", async () => {
    const sealed = referenceSeal(utf8Encode(BUNDLE_JSON), new Uint8Array(16).fill(7), new Uint8Array(12).fill(9));
    expect(await openVault(sealed, PHRASE)).toEqual(BUNDLE);
  });

  it("seals what the reference construction opens, freshly salted each time", async () => {
    const first = await sealVault(BUNDLE, PHRASE);
    const second = await sealVault(BUNDLE, PHRASE);
    expect(Object.keys(first)).toEqual(["salt", "iv", "ciphertext"]);
    expect(fromBase64(first.salt)).toHaveLength(16);
    expect(fromBase64(first.iv)).toHaveLength(12);
    expect(fromBase64(first.ciphertext)).toHaveLength(BUNDLE_JSON.length + 16);
    expect(referenceOpen(first)).toBe(BUNDLE_JSON);
    expect(second.salt).not.toBe(first.salt);
    expect(second.iv).not.toBe(first.iv);
    expect(second.ciphertext).not.toBe(first.ciphertext);
    expect(await openVault(second, PHRASE)).toEqual(BUNDLE);
  });

  it("refuses a phrase with a wrong word count before deriving anything", async () => {
    const shortPhrase = PHRASE.split(" ").slice(1).join(" ");
    const sealed = referenceSeal(utf8Encode(BUNDLE_JSON), new Uint8Array(16), new Uint8Array(12));
    await expect(deriveVaultKey(shortPhrase, new Uint8Array(16))).rejects.toThrow(new Error("Invalid mnemonic"));
    await expect(sealVault(BUNDLE, shortPhrase)).rejects.toThrow(new Error("Invalid mnemonic"));
    await expect(openVault(sealed, shortPhrase)).rejects.toThrow(new Error("Invalid mnemonic"));
  });
});

describe("vault store", { timeout: 60_000 }, () => {
  it("stores the address as is and the sealed vault as compact JSON, address first", async () => {
    const store = new RecordingStorage();
    vi.stubGlobal("localStorage", store);
    await saveVault(ADDRESS, BUNDLE, PHRASE);
    expect(store.writes).toEqual(["hushbox.address", "hushbox.encryptedBundle"]);
    expect(localStorage.getItem("hushbox.address")).toBe(ADDRESS);
    expect(localStorage.getItem("hushbox.encryptedBundle")).toBe(JSON.stringify(storedVault()));
    expect(Object.keys(storedVault())).toEqual(["salt", "iv", "ciphertext"]);
    expect(hasVault()).toBe(true);
    expect(await loadVault(PHRASE)).toMatchObject({ address: ADDRESS, bundle: BUNDLE });
  });

  it("seals again under the unlocked key, with a fresh IV, what the reference opens with the phrase", async () => {
    const saved = await saveVault(ADDRESS, BUNDLE, PHRASE);
    const first = storedVault();
    await saved.reseal(RING_BUNDLE);
    const second = storedVault();
    expect(second.salt).toBe(first.salt);
    expect(second.iv).not.toBe(first.iv);
    expect(JSON.parse(referenceOpen(second))).toEqual(JSON.parse(new TextDecoder().decode(encodeKeyBundle(RING_BUNDLE))));

    const unlocked = (await loadVault(PHRASE))!;
    expect(unlocked.bundle).toEqual(RING_BUNDLE);
    await unlocked.sealer.reseal(BUNDLE);
    expect(referenceOpen(storedVault())).toBe(BUNDLE_JSON);
  });

  it("writes nothing when sealing fails", async () => {
    await expect(saveVault(ADDRESS, BUNDLE, "too short")).rejects.toThrow("Invalid mnemonic");
    expect(localStorage.length).toBe(0);
  });

  it("passes a store failure on, leaving the new address beside the old bundle", async () => {
    const earlier: [string, string][] = [
      ["hushbox.address", "earlier@hushbox.test"],
      ["hushbox.encryptedBundle", "earlier"],
    ];
    const store = new RecordingStorage(earlier, "hushbox.encryptedBundle");
    vi.stubGlobal("localStorage", store);
    await expect(saveVault(ADDRESS, BUNDLE, PHRASE)).rejects.toThrow("quota exceeded");
    expect(localStorage.getItem("hushbox.address")).toBe(ADDRESS);
    expect(localStorage.getItem("hushbox.encryptedBundle")).toBe("earlier");
  });

  it("answers null for every phrase that is not exactly the one sealed", async () => {
    await saveVault(ADDRESS, BUNDLE, PHRASE);
    const words = PHRASE.split(" ");
    const near = [
      PHRASE.toUpperCase(),
      PHRASE.replace(" ", "  "),
      " " + PHRASE,
      PHRASE + " ",
      [...words.slice(0, 11), "winner"].join(" "),
      [...words.slice(0, 11), "hushbox"].join(" "),
    ];
    for (const phrase of near) expect(await loadVault(phrase)).toBeNull();
  });

  const SEALED = Symbol("a properly sealed vault");
  it.each([
    ["nothing stored", null, null, false],
    ["only the bundle", null, SEALED, true],
    ["an empty address", "", SEALED, true],
    ["only the address", ADDRESS, null, false],
    ["an empty bundle", ADDRESS, "", true],
    ["a bundle that is not JSON", ADDRESS, "{salt", true],
    ["a bundle that is JSON null", ADDRESS, "null", true],
    ["a bundle without its members", ADDRESS, "{}", true],
    ["a bundle whose fields are not Base64", ADDRESS, '{"salt":"!","iv":"!","ciphertext":"!"}', true],
  ])("with %s, loading gives null", async (_, address, bundle, present) => {
    if (address !== null) localStorage.setItem("hushbox.address", address);
    if (bundle === SEALED) localStorage.setItem("hushbox.encryptedBundle", JSON.stringify(await sealVault(BUNDLE, PHRASE)));
    else if (typeof bundle === "string") localStorage.setItem("hushbox.encryptedBundle", bundle);
    expect(hasVault()).toBe(present);
    expect(await loadVault(PHRASE)).toBeNull();
  });

  it("clears both keys", async () => {
    await saveVault(ADDRESS, BUNDLE, PHRASE);
    clearVault();
    expect(localStorage.getItem("hushbox.address")).toBeNull();
    expect(hasVault()).toBe(false);
  });

  it("answers null once any byte of the sealed vault is altered", async () => {
    await saveVault(ADDRESS, BUNDLE, PHRASE);
    const sealed = storedVault();
    const fields = { salt: fromBase64(sealed.salt), iv: fromBase64(sealed.iv), ciphertext: fromBase64(sealed.ciphertext) };
    await fc.assert(
      fc.asyncProperty(
        fc.constantFrom<keyof SealedVault>("salt", "iv", "ciphertext"),
        fc.nat(),
        fc.integer({ min: 1, max: 255 }),
        async (field, position, mask) => {
          const altered = fields[field].slice();
          altered[position % altered.length] ^= mask;
          localStorage.setItem("hushbox.encryptedBundle", JSON.stringify({ ...sealed, [field]: toBase64(altered) }));
          expect(await loadVault(PHRASE)).toBeNull();
        },
      ),
      { seed: 20261216, numRuns: 6 },
    );
  });
});
