import { describe, expect, it } from "vitest";
import {
  canSend,
  type ComposeEvent,
  type ComposePhase,
  composeReducer,
  type ComposeState,
  initialComposeState,
} from "./composeReducer";

const at = (phase: ComposePhase, extra: Partial<ComposeState> = {}): ComposeState => ({
  ...initialComposeState,
  recipient: "bob@hushbox.test",
  body: "hi",
  phase,
  ...extra,
});

describe("send button", () => {
  it.each<[string, Partial<ComposeState>, boolean]>([
    ["recipient and message in phase idle", {}, true],
    ["an empty subject", { subject: "" }, true],
    ["an empty recipient", { recipient: "" }, false],
    ["an empty message", { body: "" }, false],
    ["a recipient of spaces only", { recipient: "   " }, true],
    ["a message of spaces only", { body: " " }, true],
    ["phase looking-up", { phase: "looking-up" }, false],
    ["phase sealing", { phase: "sealing" }, false],
    ["phase solving-pow", { phase: "solving-pow" }, false],
    ["phase sent", { phase: "sent" }, true],
    ["phase error", { phase: "error" }, true],
  ])("with %s: enabled %s", (_case, extra, enabled) => {
    expect(canSend(at("idle", extra))).toBe(enabled);
  });
});

describe("compose phases", () => {
  it("runs idle → looking-up → sealing → solving-pow → sent, emptying subject and message", () => {
    const events: ComposeEvent[] = [
      { type: "sendStarted" },
      { type: "proofVerified", fingerprint: "0a0b 0c0d 0e0f 1011" },
      { type: "sealing" },
      { type: "solvingPow" },
      { type: "sent", to: "bob@hushbox.test" },
    ];
    const start = at("error", { subject: "s", errorText: "old failure", recipientFingerprint: "old" });
    const seen = [start];
    for (const event of events) seen.push(composeReducer(seen.at(-1)!, event));
    expect(seen.map((state) => [state.phase, state.recipientFingerprint])).toEqual([
      ["error", "old"],
      ["looking-up", null],
      ["looking-up", "0a0b 0c0d 0e0f 1011"],
      ["sealing", "0a0b 0c0d 0e0f 1011"],
      ["solving-pow", "0a0b 0c0d 0e0f 1011"],
      ["sent", "0a0b 0c0d 0e0f 1011"],
    ]);
    expect(seen[1]!.errorText).toBe("");
    expect(seen.at(-1)).toMatchObject({ recipient: "bob@hushbox.test", subject: "", body: "", sentTo: "bob@hushbox.test" });
  });

  it("keeps the fields and the fingerprint state of the moment on a failure", () => {
    const failed = composeReducer(at("sealing", { subject: "s", recipientFingerprint: "fp" }), {
      type: "failed",
      errorText: "relay delivery failed: 400 {}",
    });
    expect(failed).toMatchObject({ phase: "error", subject: "s", body: "hi", recipientFingerprint: "fp" });
  });

  it.each<[ComposePhase, ComposePhase]>([
    ["idle", "idle"],
    ["looking-up", "looking-up"],
    ["sealing", "sealing"],
    ["solving-pow", "solving-pow"],
    ["sent", "idle"],
    ["error", "idle"],
  ])("an edit of the recipient in phase %s leaves phase %s and clears the fingerprint", (phase, next) => {
    const edited = composeReducer(at(phase, { recipientFingerprint: "fp" }), { type: "recipientEdited", text: "x" });
    expect(edited).toMatchObject({ phase: next, recipient: "x", recipientFingerprint: null });
  });

  it("changes nothing but the field on an edit of subject or message", () => {
    const sent = at("sent", { recipientFingerprint: "fp", sentTo: "bob@hushbox.test" });
    expect(composeReducer(sent, { type: "subjectEdited", text: "new" })).toEqual({ ...sent, subject: "new" });
    expect(composeReducer(sent, { type: "bodyEdited", text: "new" })).toEqual({ ...sent, body: "new" });
  });
});
