// The XEmbed fallback in a real XEmbed tray (trayer), switching between the two tray worlds, and
// the close rule while no tray shows the icon at all.
import assert from "node:assert/strict";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import {
  centreOf,
  click,
  focusedWindow,
  isViewable,
  mapState,
  moveOffPanels,
  sendClose,
  snapshot,
  startApp,
  startTrayer,
  startWatcher,
  statusIconWindows,
  trayManager,
  useHeldDisplay,
  viewableWindows,
  watchIconifyRequests,
  watchMapping,
  whileCovered,
  withPrivateBus,
  xtool,
} from "./tray_support.mjs";
import { windowTree, waitUntil } from "./harness.mjs";

const held = useHeldDisplay();

const withBus = (body) =>
  withPrivateBus(held.display, "tray-xembed", async (env, cleanup) => {
    cleanup(() => waitUntil(() => !windowTree(env).includes('"trayer")'), "the tray is gone"));
    await body(env, cleanup);
  });

async function embeddedIcon(env) {
  let icon;
  await waitUntil(() => {
    icon = statusIconWindows(env).find((id) => isViewable(env, id));
    return icon;
  }, "the XEmbed tray shows the icon");
  return icon;
}

test("in an XEmbed tray, left clicks toggle, right clicks open the menu, and Quit ends the app with 0", () =>
  withBus(async (env, cleanup) => {
    const trayer = startTrayer(env);
    cleanup(trayer.stop);
    await waitUntil(() => trayManager(env) !== "0x0", "the tray manager is up");
    const app = await startApp(env);
    cleanup(app.stop);
    moveOffPanels(env, app.window);
    const [x, y] = centreOf(env, await embeddedIcon(env));
    const state = () => mapState(env, app.window);
    const mapping = await watchMapping(env, app.window);
    cleanup(mapping.stop);

    click(env, x, y, 1);
    await waitUntil(() => state() === "IsUnMapped", "a left click hides the shown window");
    click(env, x, y, 1);
    await waitUntil(() => state() === "IsViewable", "a left click shows the hidden window");
    await waitUntil(() => focusedWindow(env) === Number(app.window), "the shown window has the focus");

    await whileCovered(env, { x: 0, y: 150, width: 800, height: 900 }, async () => {
      click(env, x, y, 1);
      await waitUntil(() => state() === "IsUnMapped", "a left click hides the covered window");
    });
    click(env, x, y, 1);
    await waitUntil(() => mapping.events().at(-1) === "map", "shown again");

    const before = mapping.events().length;
    xtool(env, "xdotool", ["mousemove", String(x), String(y), "click", "--repeat", "2", "--delay", "80", "1"]);
    await waitUntil(() => mapping.events().length >= before + 2, "both clicks toggled");
    await sleep(400);
    assert.deepEqual(mapping.events().slice(before), ["unmap", "map"], "two toggles, and no third for the double click");

    const windowsBefore = viewableWindows(env);
    const eventsBefore = mapping.events().length;
    click(env, x, y, 3);
    let menu = [];
    await waitUntil(() => (menu = viewableWindows(env).filter((w) => !windowsBefore.includes(w))).length > 0, "the menu opens");
    await sleep(300);
    xtool(env, "xdotool", ["key", "Escape"]);
    await waitUntil(() => viewableWindows(env).filter((w) => menu.includes(w)).length === 0, "the menu closes");
    assert.equal(mapping.events().length, eventsBefore, "the right click toggled nothing");

    click(env, x, y, 3);
    await waitUntil(() => viewableWindows(env).length > windowsBefore.length, "the menu opens again");
    await sleep(300);
    xtool(env, "xdotool", ["key", "Down", "Return"]);
    await waitUntil(() => state() === "IsUnMapped", "Show Hushbox hides the shown window");

    click(env, x, y, 3);
    await waitUntil(() => viewableWindows(env).length >= windowsBefore.length, "the menu opens for Quit");
    await sleep(300);
    xtool(env, "xdotool", ["key", "Up", "Return"]);
    assert.deepEqual(await app.exited, { code: 0, signal: null });
  }));

test("the icon moves to a StatusNotifierItem host when a watcher with a host appears, and back when it goes", () =>
  withBus(async (env, cleanup) => {
    const trayer = startTrayer(env);
    cleanup(trayer.stop);
    const app = await startApp(env);
    cleanup(app.stop);
    await embeddedIcon(env);

    const watcher = await startWatcher(env);
    cleanup(watcher.stop);
    await waitUntil(() => watcher.registrations().includes(app.itemName), "the item registers");
    await waitUntil(() => statusIconWindows(env).every((id) => !isViewable(env, id)), "the XEmbed icon goes");

    await watcher.command("nohost");
    await embeddedIcon(env);
    await watcher.command("host");
    await waitUntil(() => watcher.registrations().filter((r) => r === app.itemName).length === 2, "it registers again");
    await waitUntil(() => statusIconWindows(env).every((id) => !isViewable(env, id)), "the XEmbed icon goes again");

    await watcher.stop();
    await embeddedIcon(env);
    assert.equal(app.exit, null);
  }));

test("an XEmbed tray's announced foreground colour tints the icon", () =>
  withBus(async (env, cleanup) => {
    const trayer = startTrayer(env);
    cleanup(trayer.stop);
    let manager;
    await waitUntil(() => (manager = trayManager(env)) !== "0x0", "the tray manager is up");
    // Amber foreground; error, warning and success colours follow, unused here.
    const colours = [0xffff, 0xbfbf, 0x0000, 0xffff, 0, 0, 0xffff, 0xffff, 0, 0, 0xffff, 0].join(",");
    xtool(env, "xprop", ["-id", manager, "-f", "_NET_SYSTEM_TRAY_COLORS", "32c", "-set", "_NET_SYSTEM_TRAY_COLORS", colours]);
    const app = await startApp(env);
    cleanup(app.stop);
    moveOffPanels(env, app.window);
    const icon = await embeddedIcon(env);
    let shot;
    await waitUntil(() => (shot = snapshot(env, icon, "tray-icon-xembed-tray-colours")) !== null, "the icon is drawn");
    const [red, green, blue] = shot.colour;
    assert.ok(red > 150 && green > 100 && blue < 60 && red > green, `the icon is amber: ${shot.colour}`);
  }));

test("with no tray at all a close request minimizes the window; once a tray shows the icon it hides again", () =>
  withBus(async (env, cleanup) => {
    const iconify = await watchIconifyRequests(env);
    cleanup(iconify.stop);
    const app = await startApp(env);
    cleanup(app.stop);
    await sleep(1000);
    assert.deepEqual(statusIconWindows(env).filter((id) => isViewable(env, id)), []);

    sendClose(env, app.window);
    await waitUntil(() => iconify.windows().includes(Number(app.window)), "the window is asked to minimize");
    assert.equal(mapState(env, app.window), "IsViewable", "not hidden: without a tray it could not come back");

    const trayer = startTrayer(env);
    cleanup(trayer.stop);
    const icon = await embeddedIcon(env);
    sendClose(env, app.window);
    await waitUntil(() => mapState(env, app.window) === "IsUnMapped", "with a tray, close hides");
    assert.equal(iconify.windows().length, 1);
    const [x, y] = centreOf(env, icon);
    click(env, x, y, 1);
    await waitUntil(() => mapState(env, app.window) === "IsViewable", "the tray brings it back");

    await trayer.stop();
    await waitUntil(() => statusIconWindows(env).every((id) => !isViewable(env, id)), "the tray is gone");
    sendClose(env, app.window);
    await waitUntil(() => iconify.windows().length === 2, "without the tray, close minimizes again");
    assert.equal(mapState(env, app.window), "IsViewable");

    const watcher = await startWatcher(env);
    cleanup(watcher.stop);
    await waitUntil(() => watcher.registrations().includes(app.itemName), "the item registers with an SNI host");
    sendClose(env, app.window);
    await waitUntil(() => mapState(env, app.window) === "IsUnMapped", "with an SNI host, close hides");
    assert.equal(iconify.windows().length, 2);
  }));
