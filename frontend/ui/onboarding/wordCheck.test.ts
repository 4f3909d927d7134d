import { afterEach, describe, expect, it, vi } from "vitest";
import { randomBytes } from "../../core/random";
import { drawWordPositions, wrongPositions, wrongWordsText } from "./wordCheck";

vi.mock("../../core/random", () => ({ randomBytes: vi.fn() }));
afterEach(() => vi.mocked(randomBytes).mockReset());

describe("the positions asked for", () => {
  it("skips bytes beyond the last whole multiple and repeated positions, and sorts them", () => {
    // 252 and above would favour positions 0–3; 14 % 12 repeats position 2.
    vi.mocked(randomBytes)
      .mockReturnValueOnce(Uint8Array.of(255, 2, 14))
      .mockReturnValueOnce(Uint8Array.of(252, 251, 9));
    expect(drawWordPositions(12)).toEqual([2, 9, 11]);
  });

  it("are three distinct positions within the phrase", () => {
    vi.mocked(randomBytes).mockImplementation((length) => crypto.getRandomValues(new Uint8Array(length)));
    for (let draw = 0; draw < 200; draw++) {
      const positions = drawWordPositions(12);
      expect(new Set(positions).size).toBe(3);
      expect(positions.every((position) => position >= 0 && position < 12)).toBe(true);
    }
  });
});

describe("the answers", () => {
  const phrase = "one two three four five six seven eight nine ten eleven twelve";
  it.each<[string[], number[]]>([
    [["two", "seven", "twelve"], []],
    [[" Two ", "SEVEN", "twelve\t"], []],
    [["two", "eight", "twelve"], [6]],
    [["", "seven", "eleven"], [1, 11]],
    [["twelve", "two", "seven"], [1, 6, 11]],
  ])("%j leave %j wrong", (answers, wrong) => {
    expect(wrongPositions(phrase, [1, 6, 11], answers)).toEqual(wrong);
  });

  it.each<[number[], string]>([
    [[6], "word 7 is wrong"],
    [[1, 11], "words 2 and 12 are wrong"],
    [[0, 6, 11], "words 1, 7 and 12 are wrong"],
  ])("positions %j read %j", (positions, text) => {
    expect(wrongWordsText(positions)).toBe(text);
  });
});
