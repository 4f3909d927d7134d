import { afterEach, describe, expect, it } from "vitest";
import { toBase64 } from "./bytes";
import { FILES_OUTSIDE_SHELL, openFileThroughShell, saveFileThroughShell } from "./shellFiles";
import { enterShell, leaveShell } from "./testing/shellBridge";

afterEach(leaveShell);

const UNREADABLE = { ok: false, code: "failed", detail: "the desktop app's answer could not be read" };

// Answers both commands may give, and what the page makes of each.
const refusals: Array<[string, () => Promise<unknown>, unknown]> = [
  ["cancelled", async () => ({ outcome: "cancelled" }), { ok: false, code: "cancelled", detail: "" }],
  ["too large", async () => ({ outcome: "too_large", limit: 268435456 }), { ok: false, code: "tooLarge", detail: "the file is larger than 256 MiB" }],
  ["failed", async () => ({ outcome: "failed", reason: "cannot replace /x: Permission denied" }), { ok: false, code: "failed", detail: "cannot replace /x: Permission denied" }],
  ["rejected", () => Promise.reject("command save_file not found"), { ok: false, code: "failed", detail: "command save_file not found" }],
  ["failed without a reason", async () => ({ outcome: "failed" }), UNREADABLE],
  ["too large without a limit", async () => ({ outcome: "too_large", limit: "all" }), UNREADABLE],
  ["an unknown outcome", async () => ({ outcome: "maybe" }), UNREADABLE],
  ["not an object", async () => "saved", UNREADABLE],
  ["null", async () => null, UNREADABLE],
];

describe("saving a file through the shell", () => {
  it("hands over the name and the bytes as base64, and reads a save", async () => {
    const invoke = enterShell(async () => ({ outcome: "saved" }));
    const bytes = Uint8Array.of(0, 1, 2, 250, 255);
    expect(await saveFileThroughShell("a.hbk", bytes)).toEqual({ ok: true });
    expect(invoke).toHaveBeenCalledWith("save_file", { name: "a.hbk", bytes: toBase64(bytes) });
  });

  it.each(refusals)("reads %s as a typed refusal", async (_name, answer, expected) => {
    enterShell(answer);
    expect(await saveFileThroughShell("a.hbk", Uint8Array.of(1))).toEqual(expected);
  });

  it("refuses outside the shell without asking anything", async () => {
    expect(await saveFileThroughShell("a.hbk", Uint8Array.of(1))).toEqual({ ok: false, code: "failed", detail: FILES_OUTSIDE_SHELL });
  });
});

describe("opening a file through the shell", () => {
  it("asks with no arguments and decodes the bytes", async () => {
    const bytes = Uint8Array.of(9, 8, 7, 0);
    const invoke = enterShell(async () => ({ outcome: "opened", bytes: toBase64(bytes) }));
    expect(await openFileThroughShell()).toEqual({ ok: true, bytes });
    expect(invoke).toHaveBeenCalledWith("open_file", {});
  });

  it.each(refusals)("reads %s as a typed refusal", async (_name, answer, expected) => {
    enterShell(answer);
    expect(await openFileThroughShell()).toEqual(expected);
  });

  it.each([
    ["no bytes", { outcome: "opened" }],
    ["bytes not text", { outcome: "opened", bytes: [1, 2] }],
    ["bytes not base64", { outcome: "opened", bytes: "***" }],
  ])("refuses an opened answer with %s", async (_name, answer) => {
    enterShell(async () => answer);
    expect(await openFileThroughShell()).toEqual(UNREADABLE);
  });

  it("refuses outside the shell", async () => {
    expect(await openFileThroughShell()).toEqual({ ok: false, code: "failed", detail: FILES_OUTSIDE_SHELL });
  });
});
