// Drives the real application (test flavour) in a real WebKitGTK window under Xvfb through WebDriver.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

export const repoRoot = resolve(import.meta.dirname, "../..");
export const buildDir = process.env.HUSHBOX_BUILD_DIR ?? join(repoRoot, "build");
export const appBinary = join(buildDir, "src", "hushbox-test");
export const artifactsDir = join(buildDir, "artifacts");

const W3C_ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export async function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.on("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

export async function withDeadline(promise, ms, what) {
  let timer;
  const deadline = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`${what} took longer than ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([promise, deadline]);
  } finally {
    clearTimeout(timer);
  }
}

/** One X server for the whole test file; -noreset keeps it accepting clients when the last one leaves. */
export async function startDisplay() {
  const display = process.env.HUSHBOX_E2E_DISPLAY;
  if (display) return { display, stop: () => {} };
  const xvfb = spawn("Xvfb", ["-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  const number = await withDeadline(
    new Promise((done, fail) => {
      xvfb.stdout.once("data", (chunk) => done(chunk.toString().trim()));
      xvfb.once("exit", (code) => fail(new Error(`Xvfb exited with ${code}`)));
    }),
    15000,
    "starting Xvfb",
  );
  return { display: `:${number}`, stop: () => xvfb.kill("SIGTERM") };
}

/**
 * A fresh per-user tree (HOME and the XDG folders), as a new user of the machine would have. Its
 * marker variable is inherited by every process started with this environment (the driver, the app,
 * its web and network processes, its tor), which is how the tree's processes are found again.
 */
export function freshUserTree(name = "user") {
  const home = mkdtempSync(join(tmpdir(), `hushbox-e2e-${name}-`));
  const tree = {
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_STATE_HOME: join(home, ".local/state"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_RUNTIME_DIR: join(home, "run"),
  };
  for (const [key, dir] of Object.entries(tree)) if (key !== "HOME") mkdirSync(dir, { recursive: true, mode: 0o700 });
  // Unless a test joins a test network, the app's tor stays off the network: tests reach only this machine.
  const offline = join(home, "offline.torrc");
  writeFileSync(offline, "DisableNetwork 1\n");
  return { ...tree, HUSHBOX_TEST_TORRC: offline, HUSHBOX_E2E_TREE: home };
}

/** Pids of the live processes started with this user tree's environment. */
export function processesOf(user) {
  const marker = `\0HUSHBOX_E2E_TREE=${user.HOME}\0`;
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    let environ;
    try {
      environ = readFileSync(`/proc/${entry}/environ`, "latin1");
    } catch {
      continue;  // ended while we looked
    }
    // A zombie's environment reads empty: it has closed its files and counts as ended.
    if (`\0${environ}`.includes(marker)) found.push(Number(entry));
  }
  return found;
}

/**
 * Waits until every process of the tree has ended, then removes the tree. Processes still there
 * after `graceMs` are killed (and named, since that is a fault of the test or of the app).
 */
export async function removeUserTree(user, graceMs = 20000) {
  await processesEnded(user, graceMs);
  rmSync(user.HOME, { recursive: true, force: true });
}

/** Waits until every process of the tree has ended; those still there after `graceMs` are killed and named. */
export async function processesEnded(user, graceMs = 20000) {
  const start = Date.now();
  let killed = false;
  for (;;) {
    const alive = processesOf(user);
    if (alive.length === 0) break;
    if (!killed && Date.now() - start > graceMs) {
      console.error(`# still running after ${graceMs} ms, killed: ${alive.map(describeProcess).join(", ")}`);
      for (const pid of alive) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // already gone
        }
      }
      killed = true;
    }
    await sleep(50);
  }
}

function describeProcess(pid) {
  try {
    return `${pid} (${readFileSync(`/proc/${pid}/comm`, "utf8").trim()})`;
  } catch {
    return String(pid);
  }
}

/** With a started local deployment, the app trusts its directory and joins its Tor network. */
function devstackEnv() {
  const state = process.env.HUSHBOX_DEVSTACK_STATE;
  if (!state) return {};
  return { HUSHBOX_TEST_TLS_CERT: join(state, "certs", "server.crt"), HUSHBOX_TEST_TORRC: join(state, "testnet", "client.torrc") };
}

async function request(base, method, path, body, timeoutMs = 60000) {
  const response = await withDeadline(
    fetch(base + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    }),
    timeoutMs,
    `WebDriver ${method} ${path}`,
  );
  const payload = await response.json();
  if (!response.ok) {
    const error = new Error(`WebDriver ${method} ${path}: ${JSON.stringify(payload.value)}`);
    error.webdriver = payload.value;
    throw error;
  }
  return payload.value;
}

/**
 * Starts WebKitWebDriver and, through it, the application with the given user tree. `binary` may
 * name a wrapper that runs the application (e.g. to record its exit status).
 */
export async function launchApp({ display, user, env = {}, binary = appBinary }) {
  const port = await freePort();
  const childEnv = { ...process.env, ...user, DISPLAY: display, NO_AT_BRIDGE: "1", GTK_A11Y: "none", ...devstackEnv(), ...env };
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env: childEnv, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  driver.stdout.on("data", (chunk) => (output += chunk));
  driver.stderr.on("data", (chunk) => (output += chunk));
  const base = `http://127.0.0.1:${port}`;
  for (let attempt = 0; ; attempt++) {
    try {
      await request(base, "GET", "/status", undefined, 2000);
      break;
    } catch (error) {
      if (attempt > 100) throw new Error(`WebKitWebDriver did not start: ${error.message}\n${output}`);
      await sleep(100);
    }
  }
  const session = await request(
    base,
    "POST",
    "/session",
    { capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: [] } } } },
    30000,
  );
  return new AppSession(base, session.sessionId, driver, () => output);
}

/** WebKitWebDriver answers "no such frame" to a script whose page unloaded before it finished. */
function unlessNavigating(error) {
  if (error.webdriver?.error === "no such frame") return false;
  throw error;
}

export class AppSession {
  constructor(base, id, driver, driverOutput) {
    this.base = base;
    this.id = id;
    this.driver = driver;
    this.driverOutput = driverOutput;
  }

  command(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  /** Runs a script in the page; `async` scripts get a `done` callback as their last argument. */
  execute(script, args = []) {
    return this.command("POST", "/execute/sync", { script, args });
  }

  executeAsync(body, args = []) {
    return this.command("POST", "/execute/async", {
      script: `const done = arguments[arguments.length - 1];
        (async () => { ${body} })().then((value) => done({ value }), (error) => done({ error: String(error) }));`,
      args,
    });
  }

  async find(css) {
    const found = await this.command("POST", "/element", { using: "css selector", value: css });
    return found[W3C_ELEMENT];
  }

  async click(css) {
    await this.command("POST", `/element/${await this.find(css)}/click`, {});
  }

  async type(css, text) {
    await this.command("POST", `/element/${await this.find(css)}/value`, { text });
  }

  async text(css) {
    return this.command("GET", `/element/${await this.find(css)}/text`);
  }

  /** Polls the predicate; a page that unloads mid-script (a reload, say) is asked again once the next one runs. */
  async waitFor(predicateScript, timeoutMs = 10000) {
    const start = Date.now();
    for (;;) {
      if (await this.execute(predicateScript).catch(unlessNavigating)) return;
      if (Date.now() - start > timeoutMs) throw new Error(`timed out waiting for: ${predicateScript}`);
      await sleep(50);
    }
  }

  /**
   * The window draws only when something on it changes, and a screenshot or a switch of drawing mode
   * waits for its next drawing: while this runs, a 1-pixel dot in the page's own background colour
   * ticks in the corner, changing nothing anyone sees.
   */
  async whileDrawing(run) {
    // Styled and animated through the DOM: the page's policy refuses inline style sheets and attributes.
    await this.execute(`const tick = document.createElement("div");
      tick.id = "drawing-tick";
      Object.assign(tick.style, { position: "fixed", left: "0", top: "0", width: "1px", height: "1px", background: "var(--bg)" });
      document.body.append(tick);
      tick.animate([{ opacity: 0.99 }, { opacity: 1 }], { duration: 100, iterations: Infinity, direction: "alternate" });`);
    try {
      return await run();
    } finally {
      await this.execute('document.getElementById("drawing-tick")?.remove();');
    }
  }

  /** PNG of the page, taken while the window draws (see whileDrawing). */
  async screenshot(name) {
    const png = await this.whileDrawing(async () => Buffer.from(await this.command("GET", "/screenshot"), "base64"));
    mkdirSync(artifactsDir, { recursive: true });
    writeFileSync(join(artifactsDir, `${name}.png`), png);
    return png;
  }

  /** Ends the session; the application exits with it. */
  async quit() {
    try {
      await request(this.base, "DELETE", `/session/${this.id}`, undefined, 15000);
    } finally {
      this.driver.kill("SIGTERM");
    }
  }
}

/** The X window tree; a window that goes away during the walk makes xwininfo fail, so it asks again. */
export function windowTree(env) {
  for (let attempt = 0; ; attempt++) {
    try {
      return execFileSync("xwininfo", ["-root", "-tree"], { env, stdio: ["ignore", "pipe", "pipe"] }).toString();
    } catch (error) {
      if (attempt >= 20) throw error;
    }
  }
}

/** X window ids of the application's top-level windows with this title. */
export function findWindows(display, title) {
  return windowTree({ ...process.env, DISPLAY: display })
    .split("\n")
    .filter((line) => line.includes(`"${title}": ("app.hushbox.desktop"`))
    .map((line) => line.trim().split(/\s+/)[0]);
}

/** Asks `check` every 50 ms until it holds; fails after `timeoutMs`. */
export async function waitUntil(check, what, timeoutMs = 10000) {
  const start = Date.now();
  for (;;) {
    if (await check()) return;
    if (Date.now() - start > timeoutMs) throw new Error(`timed out waiting until ${what}`);
    await sleep(50);
  }
}

const APP_TITLE = "Hushbox";

/**
 * Launches the app (see launchApp) on `options.user`'s tree, or on a fresh one, waits until its page has drawn,
 * runs `run(app, user)` and quits it again, waiting until its windows are gone. Windows of apps already running
 * on the display are left to their own run. A tree made here is removed again once every process of it ended.
 */
export async function withApp(options, run) {
  const user = options.user ?? freshUserTree();
  const others = new Set(findWindows(options.display, APP_TITLE));
  try {
    const app = await launchApp({ ...options, user });
    let ours;
    let result;
    try {
      await app.waitFor("return document.readyState === 'complete'");
      await app.waitFor("return document.getElementById('root').childElementCount > 0");
      ours = findWindows(options.display, APP_TITLE).filter((id) => !others.has(id));
      result = await run(app, user);
    } catch (error) {
      // The failure that stopped the run is the one to report, even if the app then fails to quit.
      await app.quit().catch(() => {});
      throw error;
    }
    await app.quit();
    await waitUntil(() => !findWindows(options.display, APP_TITLE).some((id) => ours.includes(id)), "the app's windows are gone");
    return result;
  } finally {
    if (options.user === undefined) await removeUserTree(user);
  }
}
