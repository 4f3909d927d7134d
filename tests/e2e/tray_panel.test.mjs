// Real clicks on the icon in a real StatusNotifierItem host: the Xfce panel's notification area.
import assert from "node:assert/strict";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import {
  brightness,
  click,
  focusedWindow,
  gdbusCall,
  geometryOf,
  mapState,
  moveOffPanels,
  snapshot,
  startApp,
  startXfcePanel,
  stopBusService,
  statusIconWindows,
  useHeldDisplay,
  viewableWindows,
  watchMapping,
  whileCovered,
  withPrivateBus,
  xtool,
} from "./tray_support.mjs";
import { windowTree, waitUntil } from "./harness.mjs";

const held = useHeldDisplay();

/** The panel and the app on a private bus; `theme` sets both one GTK theme, as a desktop does. */
function withPanel(theme, body) {
  const run = async (env, cleanup) => {
    cleanup(() => waitUntil(() => !windowTree(env).includes('"Xfce4-panel")'), "the panel is gone"));
    cleanup(() => stopBusService(env, "org.xfce.Xfconf"));
    const panel = await startXfcePanel(env);
    cleanup(panel.stop);
    const app = await startApp(env);
    cleanup(app.stop);
    const registered = async () =>
      (
        await gdbusCall(env, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
          "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")
      ).includes(app.itemName);
    await waitUntil(registered, "the panel's watcher has the item", 15000);
    moveOffPanels(env, app.window);
    let icon = null;
    const drawn = () => {
      try {
        return (icon = snapshot(env, panel.window, "tray-panel-at-start")) !== null;
      } catch {
        return false;
      }
    };
    await waitUntil(drawn, "the panel draws the icon");
    await body({ env, app, panel, icon: { ...icon, centre: [icon.x + icon.width / 2, icon.y + icon.height / 2] } });
  };
  return withPrivateBus(held.display, "tray-panel", run, theme ? { GTK_THEME: theme } : {});
}

test("left clicks toggle the window, right clicks open the panel's menu, and its Quit ends the app with 0", () =>
  withPanel(null, async ({ env, app, icon }) => {
    const [x, y] = icon.centre;
    const state = () => mapState(env, app.window);
    const mapping = await watchMapping(env, app.window);
    try {
      assert.deepEqual(statusIconWindows(env), [], "with an SNI host, no XEmbed icon is shown besides");
      assert.equal(state(), "IsViewable");

      click(env, x, y, 1);
      await waitUntil(() => state() === "IsUnMapped", "a left click hides the shown window");
      click(env, x, y, 1);
      await waitUntil(() => state() === "IsViewable", "a left click shows the hidden window");
      await waitUntil(() => focusedWindow(env) === Number(app.window), "the shown window has the focus");

      // Shown but covered and without the focus still counts as shown: the click hides it.
      await whileCovered(env, geometryOf(env, app.window), async () => {
        click(env, x, y, 1);
        await waitUntil(() => state() === "IsUnMapped", "a left click hides the covered window");
      });
      click(env, x, y, 1);
      await waitUntil(() => state() === "IsViewable", "shown again");

      // Two quick clicks: two toggles, and the window is as it was.
      await waitUntil(() => mapping.events().at(-1) === "map", "the last showing is recorded");
      const before = mapping.events().length;
      xtool(env, "xdotool", ["mousemove", String(x), String(y), "click", "--repeat", "2", "--delay", "80", "1"]);
      await waitUntil(() => mapping.events().length >= before + 2, "both clicks toggled");
      await sleep(400);
      assert.deepEqual(mapping.events().slice(before), ["unmap", "map"]);
      assert.equal(state(), "IsViewable");

      // A right click opens the menu and toggles nothing; Escape closes it.
      const windowsBefore = viewableWindows(env);
      const eventsBefore = mapping.events().length;
      click(env, x, y, 3);
      let menu = [];
      await waitUntil(() => (menu = viewableWindows(env).filter((w) => !windowsBefore.includes(w))).length > 0, "the menu opens");
      xtool(env, "xdotool", ["key", "Escape"]);
      await waitUntil(() => viewableWindows(env).filter((w) => menu.includes(w)).length === 0, "the menu closes");
      assert.equal(mapping.events().length, eventsBefore, "the right click toggled nothing");

      // "Show Hushbox" while the window is shown hides it.
      click(env, x, y, 3);
      await waitUntil(() => viewableWindows(env).length > windowsBefore.length, "the menu opens again");
      xtool(env, "xdotool", ["key", "Down", "Return"]);
      await waitUntil(() => state() === "IsUnMapped", "Show Hushbox hides the shown window");

      click(env, x, y, 3);
      await waitUntil(() => viewableWindows(env).length > windowsBefore.length - 1, "the menu opens for Quit");
      await sleep(200);
      xtool(env, "xdotool", ["key", "Up", "Return"]);
      assert.deepEqual(await app.exited, { code: 0, signal: null });
    } finally {
      await mapping.stop();
    }
  }));

test("the template icon takes the panel's colours: dark on a light panel, light on a dark one", async () => {
  for (const [theme, name] of [
    [null, "tray-icon-light-panel"],
    ["Adwaita:dark", "tray-icon-dark-panel"],
  ]) {
    await withPanel(theme, async ({ env, panel }) => {
      const shot = snapshot(env, panel.window, name);
      const [ink, ground] = [brightness(shot.colour), brightness(shot.background)];
      if (theme) {
        assert.ok(ink > ground + 60, `${name}: icon ${shot.colour} on ${shot.background}`);
      } else {
        assert.ok(ink < ground - 60, `${name}: icon ${shot.colour} on ${shot.background}`);
      }
      assert.ok(shot.height >= 8 && shot.height <= 32, `${name}: the mark is ${shot.width}×${shot.height}`);
    });
  }
});
