// Desktop notifications from the real application: the page's notify command reaches a recording
// notification service on a private bus as plain text, and a click on it shows the hidden window and
// answers the page's waiting shell_events call.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { buildDir, findWindows, launchApp, waitUntil } from "./harness.mjs";
import { mapState, startNotificationService, startWatcher, useHeldDisplay, withPrivateBus, xtool } from "./tray_support.mjs";

const held = useHeldDisplay();
const digest = "5e0c1a9f00d2b7c3e4f5a6b7c8d9e0f1a2b3c4d5e6f708192a3b4c5d6e7f8091";

const invoke = (app, command, args) =>
  app.executeAsync(`return await window.__HUSHBOX_BRIDGE__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)});`);

test("a notification reaches the service as plain text, and its click shows the hidden window and tells the page", () =>
  withPrivateBus(held.display, "notifications", async (env, cleanup) => {
    // A tray host, so that closing the window hides it.
    const watcher = await startWatcher(env);
    cleanup(watcher.stop);
    const service = await startNotificationService(env);
    cleanup(service.stop);
    const app = await launchApp({ display: held.display, user: env, env: { DBUS_SESSION_BUS_ADDRESS: env.DBUS_SESSION_BUS_ADDRESS } });
    cleanup(() => app.quit().catch(() => {}));
    await app.waitFor("return document.readyState === 'complete'");
    await waitUntil(() => watcher.registrations().length === 1, "the item registers");
    const [window] = findWindows(held.display, "Hushbox");

    assert.deepEqual(
      await invoke(app, "notify", { summary: "alice@example.org", body: "<b>Tom & Jerry</b>", urgency: "normal", target: digest, icon: "/x.png" }),
      { error: "invalid args `icon` for command `notify`: unknown key icon" },
    );
    assert.deepEqual(await invoke(app, "notify", { summary: " alice@example.org ", body: "<b>Tom & Jerry</b>", urgency: "normal", target: digest }),
      { value: { outcome: "shown", id: 1 } });
    assert.deepEqual(service.calls(), [
      "('Hushbox', uint32 0, 'app.hushbox.desktop', 'alice@example.org', '&lt;b&gt;Tom &amp; Jerry&lt;/b&gt;', " +
        "['default', 'Open'], {'urgency': <byte 0x01>}, -1)",
    ]);

    xtool(env, join(buildDir, "tests", "send_wm_delete"), [window]);
    await waitUntil(() => mapState(env, window) === "IsUnMapped", "the closed window is hidden");
    await app.execute(`window.__HUSHBOX_BRIDGE__.invoke("shell_events", {}).then((answer) => (window.__shellEvents = answer));`);

    await service.command("click 1");
    await waitUntil(() => mapState(env, window) === "IsViewable", "the clicked notification shows the window");
    await app.waitFor("return window.__shellEvents !== undefined");
    assert.deepEqual(await app.execute("return window.__shellEvents"), { events: [{ type: "notification-opened", target: digest }] });
  }));
