import { describe, expect, it } from "vitest";
import type { InboxItem } from "./checkMail";
import { type InboxEvent, inboxReducer, initialInboxState, type InboxState } from "./inboxReducer";

const item = (subject: string): InboxItem => ({
  digest: subject.padEnd(64, "0"),
  envelope: { senderAddress: "ann@hushbox.test", senderSigningPublicKey: "", signature: "", subject, body: "", sentAt: 0 },
  label: "verified",
});

const run = (events: InboxEvent[], from: InboxState = initialInboxState) => events.reduce(inboxReducer, from);

describe("inbox state", () => {
  it("shows the store's list on entry and after each check", () => {
    const [a, b, c] = [item("a"), item("b"), item("c")];
    const entered = run([{ type: "listed", items: [a, b] }]);
    expect(entered).toMatchObject({ items: [a, b], lastChecked: null, checking: false });
    const checked = run([{ type: "checkStarted" }, { type: "checkSucceeded", items: [c, a, b], at: 2000 }], entered);
    expect(checked).toMatchObject({ items: [c, a, b], checking: false, lastChecked: 2000, errorText: "" });
  });

  it("keeps the list and the last check on a failure, and clears the error on the next start", () => {
    const listed = run([{ type: "checkSucceeded", items: [item("a")], at: 1000 }]);
    const failed = run([{ type: "checkStarted" }, { type: "checkFailed", errorText: "relay poll failed: 502" }], listed);
    expect(failed).toMatchObject({ items: listed.items, lastChecked: 1000, checking: false, errorText: "relay poll failed: 502" });
    expect(inboxReducer(failed, { type: "checkStarted" })).toMatchObject({ checking: true, errorText: "", items: listed.items });
  });

  it("keeps the opened message itself while a check puts new rows in front", () => {
    const older = item("older");
    const state = run([
      { type: "checkSucceeded", items: [item("x"), older], at: 1 },
      { type: "checkStarted" },
      { type: "opened", item: older },
      { type: "checkSucceeded", items: [item("new 1"), item("new 2"), item("x"), { ...older }], at: 2 },
    ]);
    expect(state.selected).toBe(older);
    expect(inboxReducer(state, { type: "back" })).toMatchObject({ selected: null, items: state.items, lastChecked: 2 });
  });

  it("puts a message kept read in place of its row, and of the opened message if it is the one", () => {
    const [a, b] = [{ ...item("a"), readAt: null }, { ...item("b"), readAt: null }];
    const opened = run([{ type: "listed", items: [a, b] }, { type: "opened", item: b }]);
    const readB = { ...b, readAt: 5000 };
    const read = inboxReducer(opened, { type: "read", item: readB });
    expect(read.items).toEqual([a, readB]);
    expect(read.selected).toBe(readB);
    const readA = { ...a, readAt: 6000 };
    expect(inboxReducer(read, { type: "read", item: readA })).toMatchObject({ items: [readA, readB], selected: readB });
    const afterDeletion = run([{ type: "deleted", digest: b.digest }, { type: "read", item: readB }], opened);
    expect(afterDeletion).toMatchObject({ items: [a], selected: null });
  });

  it.each<[string, string, string | null]>([
    ["the opened message goes and the list shows again", "b", null],
    ["another message goes and the opened one stays", "a", "b"],
  ])("on a deletion, %s", (_case, deleted, stillOpen) => {
    const [a, b, c] = [item("a"), item("b"), item("c")];
    const state = run([{ type: "listed", items: [a, b, c] }, { type: "opened", item: b }, { type: "deleted", digest: item(deleted).digest }]);
    expect(state.items.map((row) => row.envelope?.subject)).toEqual(["a", "b", "c"].filter((subject) => subject !== deleted));
    expect(state.selected?.envelope?.subject ?? null).toBe(stillOpen);
  });

  it("shows a store failure on the list's error line, leaving the list and a running check alone", () => {
    const listed = run([{ type: "listed", items: [item("a")] }, { type: "checkStarted" }, { type: "opened", item: item("a") }]);
    expect(inboxReducer(listed, { type: "storeFailed", errorText: "QuotaExceededError" })).toMatchObject({
      items: listed.items,
      checking: true,
      selected: null,
      errorText: "QuotaExceededError",
    });
  });
});
