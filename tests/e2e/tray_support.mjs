// Shared pieces of the tray tests: a private session bus, the stand-in watcher, a recording notification
// service, tray hosts (the Xfce panel as a StatusNotifierItem host, trayer as an XEmbed tray), the app
// run directly (so its exit status can be read) and looks at the X server.
import { execFile, execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { promisify } from "node:util";
import { after, before } from "node:test";
import { appBinary, artifactsDir, buildDir, freshUserTree, removeUserTree, startDisplay, waitUntil, windowTree } from "./harness.mjs";

const run = promisify(execFile);
const tool = (name) => join(buildDir, "tests", name);

/**
 * The X server for one test file, kept from resetting between tests: Xvfb resets whenever its
 * last client leaves and refuses connections meanwhile, which would fail the next app's start.
 */
export async function startHeldDisplay() {
  const display = await startDisplay();
  const holder = supervised(tool("x_probe"), ["hold"], { ...process.env, DISPLAY: display.display });
  await holder.waitForOutput(/^holding$/m, "the display is held");
  return {
    display: display.display,
    stop: async () => {
      await holder.stop();
      display.stop();
    },
  };
}

/** The held display of the calling test file: started before its tests, stopped after them. */
export function useHeldDisplay() {
  const held = {};
  before(async () => Object.assign(held, await startHeldDisplay()));
  after(() => held.stop());
  return held;
}

/**
 * One test's world: a fresh user tree, its environment on `display` (plus `extra`) and a private
 * session bus. `body(env, cleanup)` hands its stops to `cleanup`; they run last-first, then the bus
 * stops and the tree is removed.
 */
export async function withPrivateBus(display, name, body, extra = {}) {
  const user = freshUserTree(name);
  const userEnv = testEnv(display, user, extra);
  const bus = await privateBus(user, userEnv);
  const env = { ...userEnv, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const stops = [];
  try {
    await body(env, (stop) => stops.push(stop));
  } finally {
    for (const stop of stops.reverse()) await stop();
    await bus.stop();
    await removeUserTree(user);
  }
}

/** A child process whose output lines are kept, so tests can wait for one. */
function supervised(command, args, env) {
  const child = spawn(command, args, { env, stdio: ["pipe", "pipe", "pipe"] });
  const state = { child, output: "", exit: null };
  child.stdout.on("data", (chunk) => (state.output += chunk));
  child.stderr.on("data", (chunk) => (state.output += chunk));
  state.exited = new Promise((done) => child.on("exit", (code, signal) => done((state.exit = { code, signal }))));
  state.waitForOutput = (pattern, what, timeoutMs) =>
    waitUntil(() => pattern.test(state.output), `${what} (output so far: ${state.output})`, timeoutMs);
  state.stop = async () => {
    if (state.exit) return;
    child.kill("SIGTERM");
    await state.exited;
  };
  return state;
}

/**
 * A session bus of the test's own. Everything started for the test gets its address, so no stray
 * daemon is ever started on demand; services it activates (the panel's settings store) get `env`.
 */
export async function privateBus(user, env) {
  const socket = join(user.HOME, "bus");
  const address = `unix:path=${socket}`;
  const daemon = supervised("dbus-daemon", ["--session", "--nofork", `--address=${address}`], {
    ...env,
    DBUS_SESSION_BUS_ADDRESS: address,
  });
  await waitUntil(() => existsSync(socket), "the private bus listens");
  return { address, stop: daemon.stop };
}

/** Ends a service the bus started on demand (it would write into the user tree as it goes). */
export async function stopBusService(env, name) {
  let pid;
  try {
    const reply = await gdbusCall(env, "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus.GetConnectionUnixProcessID", name);
    pid = Number(reply.match(/uint32 (\d+)/)[1]);
  } catch {
    return;  // not running
  }
  process.kill(pid, "SIGTERM");
  await waitUntil(() => !existsSync(`/proc/${pid}`), `${name} has ended`);
}

/** The environment of every process of one test: user tree, display and private bus. */
export function testEnv(display, user, extra = {}) {
  const env = {
    ...process.env,
    ...user,
    DISPLAY: display,
    NO_AT_BRIDGE: "1",
    GTK_A11Y: "none",
    MESA_SHADER_CACHE_DISABLE: "true",
    ...extra,
  };
  return env;
}

/** The stand-in StatusNotifierWatcher; `host` says whether it starts with a host. */
export async function startWatcher(env, { host = true } = {}) {
  const watcher = supervised(tool("sni_test_watcher"), host ? [] : ["--no-host"], env);
  await watcher.waitForOutput(/^ready$/m, "the watcher owns its name");
  return {
    ...watcher,
    registrations: () => [...watcher.output.matchAll(/^item (\S+) (\S+)$/gm)].map((m) => m[2]),
    async command(line) {
      const seen = watcher.output.length;
      watcher.child.stdin.write(`${line}\n`);
      await waitUntil(() => watcher.output.slice(seen).includes(`ok ${line}`), `the watcher took "${line}"`);
    },
    stop: async () => {
      watcher.child.stdin.end();
      await watcher.exited;
    },
  };
}

/** The recording notification service: `calls()` lists each Notify's arguments as GVariant text. */
export async function startNotificationService(env) {
  const service = supervised(tool("notification_test_service"), [], env);
  await service.waitForOutput(/^ready$/m, "the notification service owns its name");
  return {
    ...service,
    calls: () => [...service.output.matchAll(/^notify (.*)$/gm)].map((m) => m[1]),
    async command(line) {
      const seen = service.output.length;
      service.child.stdin.write(`${line}\n`);
      await waitUntil(() => service.output.slice(seen).includes(`ok ${line}`), `the service took "${line}"`);
    },
    stop: async () => {
      service.child.stdin.end();
      await service.exited;
    },
  };
}

/** The application, started directly so its exit status can be read. */
export async function startApp(env) {
  const app = supervised(appBinary, [], env);
  const shown = () =>
    windowTree(env)
      .split("\n")
      .filter((line) => line.includes('"Hushbox": ("app.hushbox.desktop"'))
      .map((line) => line.trim().split(/\s+/)[0])
      .find((id) => isViewable(env, id));
  await waitUntil(() => app.exit || shown(), "the main window is shown", 20000);
  if (app.exit) throw new Error(`the app ended at start: ${JSON.stringify(app.exit)}\n${app.output}`);
  app.window = shown();
  app.itemName = `org.kde.StatusNotifierItem-${app.child.pid}-1`;
  return app;
}

export function xtool(env, command, args) {
  return execFileSync(command, args, { env, stdio: ["ignore", "pipe", "pipe"] }).toString();
}


export function mapState(env, windowId) {
  return xtool(env, "xwininfo", ["-id", windowId]).match(/Map State:\s+(\S+)/)[1];
}

export function focusedWindow(env) {
  return Number(xtool(env, "xdotool", ["getwindowfocus"]).trim());
}

/** Whether the window is shown; a window listed a moment ago may be gone when asked about. */
export function isViewable(env, windowId) {
  try {
    return mapState(env, windowId) === "IsViewable";
  } catch {
    return false;
  }
}

/** The XEmbed icon window; GtkStatusIcon names it after the application. */
export function statusIconWindows(env) {
  return windowTree(env)
    .split("\n")
    .filter((line) => line.includes('("app.hushbox.desktop.tray"'))
    .map((line) => line.trim().split(/\s+/)[0]);
}

export async function gdbusCall(env, dest, path, method, ...args) {
  const { stdout } = await run("gdbus", ["call", "--session", "--dest", dest, "--object-path", path, "--method", method, "--", ...args], {
    env,
  });
  return stdout.trim();
}

/** Writes the window's pixels to artefacts/<name>.png; returns the box and mean colour of its ink. */
export function snapshot(env, windowId, name) {
  mkdirSync(artifactsDir, { recursive: true });
  const line = xtool(env, tool("x_probe"), ["snapshot", windowId, join(artifactsDir, `${name}.png`)]).trim();
  const values = line.split(" ").slice(1).map(Number);
  if (values.length < 10) return null;
  const [x, y, width, height, ...colours] = values;
  return { x, y, width, height, colour: colours.slice(0, 3), background: colours.slice(3) };
}

export const brightness = ([red, green, blue]) => 0.299 * red + 0.587 * green + 0.114 * blue;

/** Records the window's map and unmap events from now on: `events()` lists them. */
export async function watchMapping(env, windowId) {
  const probe = supervised(tool("x_probe"), ["map-events", windowId], env);
  await probe.waitForOutput(/^watching$/m, "the map watch is set up");
  return { events: () => probe.output.split("\n").filter((l) => l === "map" || l === "unmap"), stop: probe.stop };
}

/** Records requests to iconify windows (a window manager's job, none runs here). */
export async function watchIconifyRequests(env) {
  const probe = supervised(tool("x_probe"), ["iconify-requests"], env);
  await probe.waitForOutput(/^watching$/m, "the iconify watch is set up");
  return { windows: () => [...probe.output.matchAll(/^iconify (\S+)$/gm)].map((m) => Number(m[1])), stop: probe.stop };
}

export function viewableWindows(env) {
  return xtool(env, tool("x_probe"), ["viewable"]).trim().split("\n").filter(Boolean);
}

/** A plain window over the given area, on top of everything, until stopped. */
/** Runs `action` while a window of our own covers the rectangle, and removes the cover again. */
export async function whileCovered(env, { x, y, width, height }, action) {
  const probe = supervised(tool("x_probe"), ["cover", String(x), String(y), String(width), String(height)], env);
  try {
    await probe.waitForOutput(/^0x/m, "the cover is mapped");
    await action();
  } finally {
    await probe.stop();
  }
}

/** Keeps the main window clear of the panels: no window manager places it here. */
export function moveOffPanels(env, windowId) {
  xtool(env, "xdotool", ["windowmove", windowId, "0", "200"]);
}

export function click(env, x, y, button) {
  xtool(env, "xdotool", ["mousemove", String(x), String(y), "click", String(button)]);
}

export function startTrayer(env, extraArgs = []) {
  return supervised(
    "trayer",
    ["--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height", "32", ...extraArgs],
    env,
  );
}

/** The Xfce panel with only its notification-area plugin, configured in the user's XDG_CONFIG_HOME. */
export async function startXfcePanel(env) {
  const dir = join(env.XDG_CONFIG_HOME, "xfce4", "xfconf", "xfce-perchannel-xml");
  mkdirSync(dir, { recursive: true });
  writeFileSync(
    join(dir, "xfce4-panel.xml"),
    `<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
`,
  );
  const panelWindow = () =>
    windowTree(env)
      .split("\n")
      .find((line) => line.includes('("xfce4-panel" "Xfce4-panel")') && /\d+x\d+\+0\+0/.test(line) && !line.includes("10x10"));
  // Now and then a panel started right after another one on the same display never shows its
  // window; a second start has always worked, so one more attempt is made before giving up.
  let panel;
  for (let attempt = 1; ; attempt++) {
    panel = supervised("xfce4-panel", ["--disable-wm-check"], env);
    try {
      await waitUntil(() => panelWindow(), `the panel is on screen (panel output: ${panel.output})`, 10000);
      break;
    } catch (error) {
      await panel.stop();
      if (attempt === 2) throw error;
    }
  }
  // The panel may replace its window while it settles, so it is looked up on every use.
  Object.defineProperty(panel, "window", { get: () => panelWindow()?.trim().split(/\s+/)[0] });
  return panel;
}

export function trayManager(env) {
  return xtool(env, tool("x_probe"), ["tray-manager"]).trim();
}

/** Centre of a window in root coordinates. */
/** Position on the screen and size of a window. */
export function geometryOf(env, windowId) {
  const info = xtool(env, "xwininfo", ["-id", windowId]);
  const field = (name) => Number(info.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]);
  return { x: field("Absolute upper-left X"), y: field("Absolute upper-left Y"), width: field("Width"), height: field("Height") };
}

export function centreOf(env, windowId) {
  const { x, y, width, height } = geometryOf(env, windowId);
  return [x + Math.floor(width / 2), y + Math.floor(height / 2)];
}

export function sendClose(env, windowId) {
  xtool(env, tool("send_wm_delete"), [windowId]);
}
