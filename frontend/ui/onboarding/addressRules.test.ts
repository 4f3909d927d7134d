import { describe, expect, it } from "vitest";
import { mailDomain } from "../../core/settings";
import { fullAddress, isValidLocalPart, normaliseLocalPart } from "./addressRules";

describe("local part rules", () => {
  it.each([
    ["ab", false],
    ["a_b", false],
    ["-ab", false],
    ["ab-", false],
    [".ab", false],
    ["ab.", false],
    ["a b", false],
    ["über", false],
    ["a.b", true],
    ["a..b", true],
    ["a-b", true],
    ["a.-b", true],
    ["abc", true],
    ["007", true],
    ["a".repeat(63), true],
    ["a".repeat(64), false],
  ])("%j valid: %s", (localPart, valid) => {
    expect(isValidLocalPart(localPart)).toBe(valid);
  });

  it("trims and lower-cases only the derived local part", () => {
    expect(normaliseLocalPart("  Bob \t")).toBe("bob");
    expect(normaliseLocalPart("A.B-C")).toBe("a.b-c");
    expect(fullAddress("bob")).toBe("bob@" + mailDomain);
  });
});
