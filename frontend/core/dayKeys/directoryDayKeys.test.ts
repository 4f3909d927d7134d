// What an upload's refusal tells: the directory's text, and the highest
// generation only when the directory names one that a generation can be.
import { afterEach, describe, expect, it, vi } from "vitest";
import { uploadDayKeys } from "./directoryDayKeys";

const TEXT = "generation must be the address's highest generation or the one after it";
const DIRECTORY = "https://directory.hushbox.test";

function directoryAnswers(body: string): void {
  vi.stubGlobal("fetch", async () => new Response(body, { status: 409 }));
}
afterEach(() => vi.unstubAllGlobals());

describe("a refused day-key upload", () => {
  it.each<[string, string, number | undefined]>([
    ["a highest generation", JSON.stringify({ error: TEXT, highest: 4 }), 4],
    ["generation 0", JSON.stringify({ error: TEXT, highest: 0 }), 0],
    ["the largest generation", JSON.stringify({ error: TEXT, highest: 2 ** 31 - 1 }), 2 ** 31 - 1],
    ["no highest", JSON.stringify({ error: TEXT }), undefined],
    ["a highest beyond generations", JSON.stringify({ error: TEXT, highest: 2 ** 31 }), undefined],
    ["a negative highest", JSON.stringify({ error: TEXT, highest: -1 }), undefined],
    ["a fractional highest", JSON.stringify({ error: TEXT, highest: 1.5 }), undefined],
    ["a highest in text", JSON.stringify({ error: TEXT, highest: "4" }), undefined],
    ["a highest in a list", JSON.stringify({ error: TEXT, highest: [4] }), undefined],
    ["an enormous highest", `{"error":"${TEXT}","highest":1e400}`, undefined],
  ])("keeps %s only when it can be a generation", async (_, body, highest) => {
    directoryAnswers(body);
    const expected = highest === undefined ? { ok: false, status: 409, error: TEXT } : { ok: false, status: 409, error: TEXT, highest };
    expect(await uploadDayKeys("ann@hushbox.test", [], DIRECTORY)).toEqual(expected);
  });

  it("names the status when the body is no refusal", async () => {
    directoryAnswers("[".repeat(100));
    expect(await uploadDayKeys("ann@hushbox.test", [], DIRECTORY)).toEqual({ ok: false, status: 409, error: "day keys upload failed: 409" });
  });
});
