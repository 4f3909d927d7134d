// Which of the recovery words the user is asked for before the vault is
// sealed, and which of the answers are wrong.
import { randomBytes } from "../../core/random";

export const CHECKED_WORDS = 3;

// Distinct positions (0-based, ascending), each equally likely: a byte is
// used only below the largest multiple of the word count.
export function drawWordPositions(wordCount: number, count = CHECKED_WORDS): number[] {
  const limit = 256 - (256 % wordCount);
  const positions = new Set<number>();
  while (positions.size < count) {
    for (const byte of randomBytes(count)) {
      if (byte < limit && positions.size < count) positions.add(byte % wordCount);
    }
  }
  return [...positions].sort((a, b) => a - b);
}

// The positions whose answer is not the word there; case and surrounding
// spaces do not count, as the words are all lower case.
export function wrongPositions(phrase: string, positions: number[], answers: string[]): number[] {
  const words = phrase.split(" ");
  return positions.filter((position, i) => (answers[i] ?? "").trim().toLowerCase() !== words[position]);
}

// "word 7 is wrong", "words 3 and 7 are wrong", "words 3, 7 and 11 are wrong" (1-based).
export function wrongWordsText(positions: number[]): string {
  const numbers = positions.map((position) => String(position + 1));
  if (numbers.length === 1) return `word ${numbers[0]} is wrong`;
  return `words ${numbers.slice(0, -1).join(", ")} and ${numbers.at(-1)} are wrong`;
}
