import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { fingerprint, fromBase64, fromHex, sha256Concat, toBase64, toHex, utf8Encode } from "./bytes";

describe("hexadecimal", () => {
  it("writes two lower-case digits per byte", () => {
    expect(toHex(Uint8Array.of(0x00, 0x0f, 0xab, 0xff))).toBe("000fabff");
    expect(toHex(new Uint8Array())).toBe("");
  });

  it.each([
    ["", []],
    ["00ff10", [0x00, 0xff, 0x10]],
    ["ABcd", [0xab, 0xcd]],
    ["abc", [0xab]],
    ["zz", [0]],
    ["f-", [0x0f]],
    [" f", [0x0f]],
    ["+f", [0x0f]],
    ["-1", [0xff]],
    ["0x", [0]],
    ["g1", [0]],
  ])("reads %j leniently", (hex, bytes) => {
    expect([...fromHex(hex)]).toEqual(bytes);
  });

  it("ignores an odd last character", () => {
    expect(fromHex("ab".repeat(32) + "c")).toEqual(new Uint8Array(32).fill(0xab));
  });
});

describe("Base64", () => {
  // RFC 4648 section 10.
  it.each([
    ["", ""],
    ["f", "Zg=="],
    ["fo", "Zm8="],
    ["foo", "Zm9v"],
    ["foob", "Zm9vYg=="],
    ["fooba", "Zm9vYmE="],
    ["foobar", "Zm9vYmFy"],
  ])("encodes %j as %j and back", (text, base64) => {
    expect(toBase64(utf8Encode(text))).toBe(base64);
    expect(fromBase64(base64)).toEqual(utf8Encode(text));
  });

  it("uses the standard alphabet", () => {
    expect(toBase64(Uint8Array.of(0xfb, 0xff, 0xbf))).toBe("+/+/");
  });

  it.each([
    ["Zm9vYg", "foob"],
    ["Zm9vYmE", "fooba"],
    [" Zm9v\tYm\nFy\r\f", "foobar"],
    ["Zm 9v Yg ==", "foob"],
    ["Zh==", "f"],
  ])("forgives %j", (base64, text) => {
    expect(fromBase64(base64)).toEqual(utf8Encode(text));
  });

  it.each(["Z", "Zm9vY", "Zm9v=", "Zg=", "Zg===", "Z===", "Zm9v\u000bYmFy", "Zm-v", "Zm_v", "Zm9é", "=Zm9"])(
    "refuses %j",
    (base64) => {
      expect(() => fromBase64(base64)).toThrow(Error);
    },
  );

  it("round-trips any bytes", () => {
    fc.assert(
      fc.property(fc.uint8Array({ maxLength: 100 }), (bytes) => {
        expect(fromBase64(toBase64(bytes))).toEqual(bytes);
      }),
      { seed: 20261216, numRuns: 200 },
    );
  });
});

describe("sha256Concat", () => {
  it("hashes the parts as one string", async () => {
    const abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    expect(toHex(await sha256Concat(utf8Encode("a"), new Uint8Array(), utf8Encode("bc")))).toBe(abc);
    expect(toHex(await sha256Concat(new Uint8Array()))).toBe(
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
    );
  });
});

describe("fingerprint", () => {
  it("shows the first eight bytes of a key in four groups of four", () => {
    const key = Uint8Array.from({ length: 32 }, (_, i) => i * 17);
    expect(fingerprint(key)).toBe("0011 2233 4455 6677");
    expect(fingerprint(key)).toMatch(/^[0-9a-f]{4}( [0-9a-f]{4}){3}$/);
  });

  it("groups a short key the same way", () => {
    expect(fingerprint(Uint8Array.of(0xab, 0xcd, 0xef))).toBe("abcd ef");
  });

  it("refuses an empty key", () => {
    expect(() => fingerprint(new Uint8Array())).toThrow(Error);
  });
});
