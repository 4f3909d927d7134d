// The StatusNotifierItem and dbusmenu contract, against a watcher of the test's own on a private bus.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { chmodSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { appBinary, buildDir, launchApp, waitUntil } from "./harness.mjs";
import {
  focusedWindow,
  gdbusCall,
  mapState,
  startApp,
  startWatcher,
  useHeldDisplay,
  viewableWindows,
  withPrivateBus,
  xtool,
} from "./tray_support.mjs";

const held = useHeldDisplay();

const ITEM = "org.kde.StatusNotifierItem";
const MENU = "com.canonical.dbusmenu";

const withBus = (body) => withPrivateBus(held.display, "tray-dbus", body);

/** The stand-in watcher with a host, and the app once its item has registered there. */
async function startRegisteredApp(env, cleanup) {
  const watcher = await startWatcher(env);
  cleanup(watcher.stop);
  const app = await startApp(env);
  cleanup(app.stop);
  await waitUntil(() => watcher.registrations().includes(app.itemName), "the item registers");
  return app;
}

test("the item registers with the watcher and serves its icon, its menu and its clicks", () =>
  withBus(async (env, cleanup) => {
    const app = await startRegisteredApp(env, cleanup);

    const call = (path, method, ...args) => gdbusCall(env, app.itemName, path, method, ...args);
    const property = (name) => call("/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get", ITEM, name);
    assert.equal(await property("ItemIsMenu"), "(<false>,)");
    assert.equal(await property("Menu"), "(<objectpath '/MenuBar'>,)");
    assert.equal(await property("Status"), "(<'Active'>,)");
    const pixmaps = await property("IconPixmap");
    const sizes = [...pixmaps.matchAll(/\((\d+), (\d+), \[/g)].map((m) => `${m[1]}x${m[2]}`);
    assert.deepEqual(sizes, ["16x16", "22x22", "24x24", "32x32", "44x44"]);
    const bytes44 = pixmaps.slice(pixmaps.indexOf("(44, 44, [")).match(/0x[0-9a-f]{2}/g);
    assert.equal(bytes44.length, 44 * 44 * 4);
    const opaque = [];
    for (let i = 0; i < bytes44.length; i += 4) if (bytes44[i] === "0xff") opaque.push(bytes44.slice(i + 1, i + 4).join(""));
    assert.ok(opaque.length > 100, "the mark is drawn with opaque pixels (alpha first: ARGB, big-endian)");
    assert.equal(new Set(opaque).size, 1, "one tint colour for every opaque pixel");
    assert.equal(
      await call("/MenuBar", "org.freedesktop.DBus.Properties.Get", MENU, "Version"),
      "(<uint32 3>,)",
    );

    assert.equal(
      await call("/MenuBar", `${MENU}.GetLayout`, "0", "-1", "@as []"),
      "(uint32 1, (0, {'children-display': <'submenu'>}, [" +
        "<(1, {'label': <'Show Hushbox'>, 'enabled': <true>, 'visible': <true>}, @av [])>, " +
        "<(2, {'type': <'separator'>, 'visible': <true>}, @av [])>, " +
        "<(3, {'label': <'Quit'>, 'enabled': <true>, 'visible': <true>}, @av [])>]))",
    );
    assert.equal(
      await call("/MenuBar", `${MENU}.GetGroupProperties`, "[1, 3]", '["label"]'),
      "([(1, {'label': <'Show Hushbox'>}), (3, {'label': <'Quit'>})],)",
    );
    assert.equal(await call("/MenuBar", `${MENU}.GetProperty`, "1", "label"), "(<'Show Hushbox'>,)");
    assert.equal(await call("/MenuBar", `${MENU}.AboutToShow`, "0"), "(false,)");
    assert.equal(await call("/MenuBar", `${MENU}.AboutToShowGroup`, "[0, 7]"), "(@ai [], [7])");

    const state = () => mapState(env, app.window);
    const toggled = async (expected, action) => {
      await action();
      await waitUntil(() => state() === expected, `the window is ${expected}`);
    };
    assert.equal(state(), "IsViewable");
    await toggled("IsUnMapped", () => call("/StatusNotifierItem", `${ITEM}.Activate`, "10", "10"));
    await toggled("IsViewable", () => call("/StatusNotifierItem", `${ITEM}.Activate`, "10", "10"));
    await waitUntil(() => focusedWindow(env) === Number(app.window), "the shown window has the focus");
    await toggled("IsUnMapped", () => call("/MenuBar", `${MENU}.EventGroup`, '[(1, "clicked", <"">, uint32 0)]'));
    await toggled("IsViewable", () => call("/MenuBar", `${MENU}.Event`, "1", "clicked", '<"">', "0"));

    // None of these toggles: a middle click, a scroll, menu events other than "clicked", the separator.
    for (const args of [
      ["/StatusNotifierItem", `${ITEM}.SecondaryActivate`, "10", "10"],
      ["/StatusNotifierItem", `${ITEM}.Scroll`, "120", "vertical"],
      ["/MenuBar", `${MENU}.Event`, "1", "hovered", '<"">', "0"],
      ["/MenuBar", `${MENU}.Event`, "2", "clicked", '<"">', "0"],
      ["/MenuBar", `${MENU}.Event`, "0", "opened", '<"">', "0"],
    ]) {
      await call(...args);
    }
    assert.equal(
      await call("/MenuBar", `${MENU}.EventGroup`, '[(9, "clicked", <"">, uint32 0), (2, "clicked", <"">, uint32 0)]'),
      "([9],)",
    );
    await assert.rejects(call("/MenuBar", `${MENU}.Event`, "9", "clicked", '<"">', "0"), /unknown menu item 9/);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(state(), "IsViewable");

    // Hosts without dbusmenu ask the item to show its own menu; choosing nothing toggles nothing.
    const windowsBefore = viewableWindows(env);
    await call("/StatusNotifierItem", `${ITEM}.ContextMenu`, "10", "10");
    let menu = [];
    await waitUntil(() => (menu = viewableWindows(env).filter((w) => !windowsBefore.includes(w))).length > 0, "our menu opens");
    await new Promise((r) => setTimeout(r, 300));
    xtool(env, "xdotool", ["key", "Escape"]);
    await waitUntil(() => viewableWindows(env).every((w) => !menu.includes(w)), "our menu closes");
    assert.equal(state(), "IsViewable");

    // A close request while a host shows the icon hides the window.
    xtool(env, join(buildDir, "tests", "send_wm_delete"), [app.window]);
    await waitUntil(() => state() === "IsUnMapped", "the closed window is hidden");

    await call("/MenuBar", `${MENU}.EventGroup`, '[(3, "clicked", <"">, uint32 0)]');
    assert.deepEqual(await app.exited, { code: 0, signal: null });
  }));

test("the Quit event ends the process with status 0", () =>
  withBus(async (env, cleanup) => {
    const app = await startRegisteredApp(env, cleanup);
    assert.equal(await gdbusCall(env, app.itemName, "/MenuBar", `${MENU}.Event`, "3", "clicked", '<"">', "0"), "()");
    assert.deepEqual(await app.exited, { code: 0, signal: null });
  }));

test("the item follows the watcher's host: it registers only once a host is there and again after a restart", () =>
  withBus(async (env, cleanup) => {
    const watcher = await startWatcher(env, { host: false });
    cleanup(watcher.stop);
    const app = await startApp(env);
    cleanup(app.stop);
    await new Promise((r) => setTimeout(r, 1000));
    assert.deepEqual(watcher.registrations(), [], "no registration while the watcher has no host");

    await watcher.command("host");
    await waitUntil(() => watcher.registrations().includes(app.itemName), "the item registers with the new host");
    await watcher.stop();

    const second = await startWatcher(env);
    cleanup(second.stop);
    await waitUntil(() => second.registrations().includes(app.itemName), "the item registers with a new watcher");
    assert.equal(app.exit, null);
  }));

test("Quit ends the process with status 0 while tor_request calls are still in flight", () =>
  withBus(async (env, cleanup) => {
    const watcher = await startWatcher(env);
    cleanup(watcher.stop);
    // The page is driven through WebDriver, whose child the app is: a wrapper keeps its exit status.
    const statusFile = join(env.HOME, "exit-status");
    const wrapper = join(env.HOME, "run-app.sh");
    writeFileSync(wrapper, `#!/bin/sh\n"${appBinary}" "$@"\necho $? > "${statusFile}"\n`);
    chmodSync(wrapper, 0o755);
    const app = await launchApp({ display: held.display, user: env, env: { DBUS_SESSION_BUS_ADDRESS: env.DBUS_SESSION_BUS_ADDRESS }, binary: wrapper });
    cleanup(() => app.quit().catch(() => {}));
    await app.waitFor("return document.readyState === 'complete'");
    await waitUntil(() => watcher.registrations().length === 1, "the item registers");

    await app.execute(`
      window.__settled = 0;
      for (let i = 0; i < 4; i++) {
        window.__HUSHBOX_BRIDGE__.invoke("tor_request", { method: "GET", url: "http://" + "a".repeat(56) + ".onion/" + i })
          .finally(() => window.__settled++);
      }`);
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(await app.execute("return window.__settled"), 0, "the calls are still waiting for Tor");

    const [item] = watcher.registrations();
    await gdbusCall(env, item, "/MenuBar", `${MENU}.EventGroup`, '[(3, "clicked", <"">, uint32 0)]');
    await waitUntil(() => existsSync(statusFile) && readFileSync(statusFile, "utf8").trim() !== "", "the app has ended");
    assert.equal(readFileSync(statusFile, "utf8").trim(), "0");
  }));
