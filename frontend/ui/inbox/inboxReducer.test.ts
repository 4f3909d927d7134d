import { describe, expect, it } from "vitest";
import type { InboxItem } from "./checkMail";
import { type InboxEvent, inboxReducer, initialInboxState, type InboxState } from "./inboxReducer";

const item = (subject: string): InboxItem => ({
  envelope: { senderAddress: "ann@hushbox.test", senderSigningPublicKey: "", signature: "", subject, body: "", sentAt: 0 },
  label: "verified",
});

const run = (events: InboxEvent[], from: InboxState = initialInboxState) => events.reduce(inboxReducer, from);

describe("inbox state", () => {
  it("puts each batch in front of the items already listed", () => {
    const [a, b, c] = [item("a"), item("b"), item("c")];
    const state = run([
      { type: "checkStarted" },
      { type: "checkSucceeded", batch: [a, b], at: 1000 },
      { type: "checkStarted" },
      { type: "checkSucceeded", batch: [c, a], at: 2000 },
    ]);
    expect(state.items).toEqual([c, a, a, b]);
    expect(state).toMatchObject({ checking: false, lastChecked: 2000, errorText: "" });
  });

  it("keeps the list and the last check on a failure, and clears the error on the next start", () => {
    const listed = run([{ type: "checkSucceeded", batch: [item("a")], at: 1000 }]);
    const failed = run([{ type: "checkStarted" }, { type: "checkFailed", errorText: "relay poll failed: 502" }], listed);
    expect(failed).toMatchObject({ items: listed.items, lastChecked: 1000, checking: false, errorText: "relay poll failed: 502" });
    expect(inboxReducer(failed, { type: "checkStarted" })).toMatchObject({ checking: true, errorText: "", items: listed.items });
  });

  it("keeps the opened message itself while a check puts new rows in front", () => {
    const older = item("older");
    const state = run([
      { type: "checkSucceeded", batch: [item("x"), older], at: 1 },
      { type: "checkStarted" },
      { type: "opened", item: older },
      { type: "checkSucceeded", batch: [item("new 1"), item("new 2")], at: 2 },
    ]);
    expect(state.selected).toBe(older);
    expect(state.items.indexOf(older)).toBe(3);
    expect(inboxReducer(state, { type: "back" })).toMatchObject({ selected: null, items: state.items, lastChecked: 2 });
  });
});
