import { describe, expect, it } from "vitest";
import { relativeTime } from "./relativeTime";
import { senderInitials } from "./senderInitials";
import { sizeText } from "./sizeText";

const NOW = Date.UTC(2026, 11, 16, 12, 0, 0);

describe("relativeTime", () => {
  it.each<[number, string]>([
    [0, "just now"],
    [59_000, "just now"],
    [59_499, "just now"],
    [59_500, "1m ago"],
    [60_000, "1m ago"],
    [3_599_000, "59m ago"],
    [3_600_000, "1h ago"],
    [86_399_000, "23h ago"],
    [86_400_000, "1d ago"],
    [10 * 86_400_000 + 86_399_000, "10d ago"],
    [-5_000, "just now"],
    [-3_600_000, "just now"],
  ])("%i ms ago reads %j", (ageMs, text) => {
    expect(relativeTime(NOW - ageMs, NOW)).toBe(text);
  });
});

describe("senderInitials", () => {
  it.each<[string, string]>([
    ["alice@hushbox.test", "AL"],
    ["j@hushbox.test", "J"],
    ["@hushbox.test", ""],
    ["noatsign", "NO"],
    ["Zed.Two@x@y", "ZE"],
    ["élan@hushbox.test", "ÉL"],
    ["😀x@hushbox.test", "😀X"],
    ["", ""],
  ])("%j gives %j", (address, initials) => {
    expect(senderInitials(address)).toBe(initials);
  });
});

describe("sizeText", () => {
  it.each<[number, string]>([
    [0, "0 bytes"],
    [1, "1 byte"],
    [2, "2 bytes"],
    [262_144, "262144 bytes"],
  ])("%i gives %j", (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});
