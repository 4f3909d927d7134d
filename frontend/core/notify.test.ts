import { afterEach, describe, expect, it } from "vitest";
import { NOTIFICATIONS_OUTSIDE_SHELL, showDesktopNotification } from "./notify";
import { enterShell, leaveShell } from "./testing/shellBridge";

afterEach(leaveShell);

const notification = { summary: "New message", body: "", urgency: "normal", target: "inbox" } as const;
const UNREADABLE = { ok: false, code: "failed", detail: "the desktop app's answer could not be read" };

describe("showing a desktop notification", () => {
  it("hands over exactly the four fields and reads the service's id", async () => {
    const invoke = enterShell(async () => ({ outcome: "shown", id: 41 }));
    expect(await showDesktopNotification({ ...notification, extra: "/icon.png" } as never)).toEqual({ ok: true, id: 41 });
    expect(invoke).toHaveBeenCalledWith("notify", notification);
  });

  it.each<[string, () => Promise<unknown>, unknown]>([
    ["no service", async () => ({ outcome: "unavailable" }), { ok: false, code: "unavailable", detail: "the desktop shows no notifications" }],
    ["a rejection", () => Promise.reject("invalid args `summary` for command `notify`: the text is empty"),
      { ok: false, code: "failed", detail: "invalid args `summary` for command `notify`: the text is empty" }],
    ["shown without an id", async () => ({ outcome: "shown" }), UNREADABLE],
    ["an id that is not a number", async () => ({ outcome: "shown", id: "41" }), UNREADABLE],
    ["an unknown outcome", async () => ({ outcome: "maybe" }), UNREADABLE],
    ["null", async () => null, UNREADABLE],
  ])("reads %s as a typed refusal", async (_name, answer, expected) => {
    enterShell(answer);
    expect(await showDesktopNotification(notification)).toEqual(expected);
  });

  it("is unavailable outside the shell without asking anything", async () => {
    expect(await showDesktopNotification(notification)).toEqual({ ok: false, code: "unavailable", detail: NOTIFICATIONS_OUTSIDE_SHELL });
  });
});
