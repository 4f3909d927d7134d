// The desktop shell end to end: window, origin, bridge, close behaviour, start-up failures.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { appBinary, buildDir, findWindows, freshUserTree, processesOf, removeUserTree, startDisplay, waitUntil, withApp } from "./harness.mjs";
import { gdbusCall, geometryOf, mapState, startWatcher } from "./tray_support.mjs";

let display;
before(async () => {
  display = await startDisplay();
});
after(() => display.stop());

function xenv() {
  return { ...process.env, DISPLAY: display.display };
}

function invoke(app, command, args) {
  return app.executeAsync("return await window.__HUSHBOX_BRIDGE__.invoke(arguments[0], arguments[1]);", [command, args]);
}

test("the window opens at 560×820 and refuses to shrink below 480×640", () =>
  withApp({ display: display.display }, async (app) => {
    const [windowId] = findWindows(display.display, "Hushbox");
    assert.ok(windowId, "main window is on the X server");
    const { width, height } = geometryOf(xenv(), windowId);
    assert.deepEqual({ width, height, mapped: mapState(xenv(), windowId) }, { width: 560, height: 820, mapped: "IsViewable" });
    assert.deepEqual(await app.execute("return [innerWidth, innerHeight]"), [560, 820]);

    execFileSync("xdotool", ["windowsize", windowId, "200", "200"], { env: xenv() });
    await sleep(300);
    const shrunk = geometryOf(xenv(), windowId);
    assert.ok(shrunk.width >= 480 && shrunk.height >= 640, `shrunk to ${shrunk.width}×${shrunk.height}`);
  }));

test("pages see the in-shell flag, a secure context with Web Crypto, and storage that survives a restart", async () => {
  const user = freshUserTree();
  try {
    await withApp({ display: display.display, user }, async (app) => {
      const flag = await app.execute(`
        "use strict";
        const attempts = [];
        try { window.__HUSHBOX_IN_SHELL__ = false; } catch (e) { attempts.push("assign refused"); }
        try { delete window.__HUSHBOX_IN_SHELL__; } catch (e) { attempts.push("delete refused"); }
        try { Object.defineProperty(window, "__HUSHBOX_IN_SHELL__", { value: false }); } catch (e) { attempts.push("redefine refused"); }
        return { value: window.__HUSHBOX_IN_SHELL__, attempts, bridge: typeof window.__HUSHBOX_BRIDGE__.invoke };`);
      assert.deepEqual(flag, {
        value: true,
        attempts: ["assign refused", "delete refused", "redefine refused"],
        bridge: "function",
      });

      const crypto = await app.executeAsync(`
        const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode("abc"));
        const key = await crypto.subtle.importKey("raw", new TextEncoder().encode("pw"), "PBKDF2", false, ["deriveBits"]);
        const bits = await crypto.subtle.deriveBits({ name: "PBKDF2", hash: "SHA-256", salt: new Uint8Array(16), iterations: 1000 }, key, 256);
        const hex = (b) => [...new Uint8Array(b)].map((x) => x.toString(16).padStart(2, "0")).join("");
        return { secure: isSecureContext, origin: location.origin, digest: hex(digest), derived: bits.byteLength };`);
      assert.deepEqual(crypto.value, {
        secure: true,
        origin: "hushbox://app",
        digest: "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
        derived: 32,
      });
      await app.execute("localStorage.setItem('hushbox.probe', 'kept across restarts');");
    });

    const kept = await withApp({ display: display.display, user }, (app) => app.execute("return localStorage.getItem('hushbox.probe');"));
    assert.equal(kept, "kept across restarts");
  } finally {
    await removeUserTree(user);
  }
});

test("pages of our origin run workers: the proof-of-work search leaves the page's thread", () =>
  withApp({ display: display.display }, async (app) => {
    const worker = readdirSync(join(buildDir, "frontend-dist-test", "assets")).find((name) => name.startsWith("pow.worker-"));
    const answer = await app.executeAsync(
      `const worker = new Worker("/assets/" + arguments[0], { type: "module" });
       try {
         return await new Promise((done, fail) => {
           worker.onmessage = ({ data }) => done(data);
           worker.onerror = (event) => fail(new Error(event.message));
           worker.postMessage({ id: 7, challenge: new Uint8Array(32), difficulty: 8 });
         });
       } finally {
         worker.terminate();
       }`,
      [worker],
    );
    assert.equal(answer.error, undefined);
    assert.equal(answer.value.id, 7);
    assert.match(answer.value.nonce, /^(0|[1-9][0-9]*)$/);
  }));

test("a close request hides the window; the tray shows it again with the same page and state", async () => {
  // A tray host makes hiding safe: without one, a close request only minimizes the window.
  const watcher = await startWatcher(xenv());
  try {
    await withApp({ display: display.display }, async (app) => {
      await waitUntil(() => watcher.registrations().length === 1, "the tray icon is registered");
      const [windowId] = findWindows(display.display, "Hushbox");
      const before = await app.execute("window.__probe = { n: 42 }; return performance.timeOrigin;");

      execFileSync(join(buildDir, "tests", "send_wm_delete"), [windowId], { env: xenv() });
      await waitUntil(() => mapState(xenv(), windowId) === "IsUnMapped", "the window is hidden");
      assert.equal(await app.execute("return window.__probe.n"), 42, "the page lives on while hidden");

      const [item] = watcher.registrations();
      await gdbusCall(xenv(), item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0", "0");
      await waitUntil(() => mapState(xenv(), windowId) === "IsViewable", "the window is shown again");
      assert.deepEqual(await app.execute("return [window.__probe.n, performance.timeOrigin]"), [42, before]);
    });
  } finally {
    await watcher.stop();
  }
});

test("the bridge hands exactly tor_request and tor_status to the dispatcher and passes errors through as they are", () =>
  withApp({ display: display.display }, async (app) => {
    const outcome = (command, args) => invoke(app, command, args);
    // A URL failure comes back from the command itself, before any Tor work.
    const reached = await outcome("tor_request", { method: "GET", url: "http://[::1" });
    assert.deepEqual(reached, { error: "invalid url: invalid IPv6 address" }, "a rejection arrives as a bare string");

    // This tor is held off the network, so its bootstrap cannot finish.
    const status = await outcome("tor_status", {});
    assert.deepEqual(Object.keys(status.value), ["progress", "ready"]);
    assert.equal(status.value.ready, false);
    assert.ok(Number.isInteger(status.value.progress) && status.value.progress >= 0 && status.value.progress < 100, JSON.stringify(status));

    const cases = [
      ["Tor_status", {}, "command Tor_status not found"],
      ["Tor_request", { method: "GET", url: "http://a.onion/" }, "command Tor_request not found"],
      ["tor_request ", { method: "GET", url: "http://a.onion/" }, "command tor_request  not found"],
      ["plugin:log|log", { level: 1, message: "from the page" }, "command plugin:log|log not found"],
    ];
    for (const [command, args, expected] of cases) {
      assert.deepEqual(await outcome(command, args), { error: expected });
    }

    const badArgs = [
      [{ url: "http://a.onion/" }, "invalid args `method` for command `tor_request`"],
      [{ method: 7, url: "http://a.onion/" }, "invalid args `method` for command `tor_request`"],
      [{ method: "GET" }, "invalid args `url` for command `tor_request`"],
      [{ method: "GET", url: ["x"] }, "invalid args `url` for command `tor_request`"],
      [{ method: "GET", url: "http://a.onion/", body: 12 }, "invalid args `body` for command `tor_request`"],
    ];
    for (const [args, prefix] of badArgs) {
      const { error } = await outcome("tor_request", args);
      assert.ok(error.startsWith(prefix), error);
    }
    for (const args of ["not an object", null, [1, 2]]) {
      const { error } = await outcome("tor_request", args);
      assert.equal(error, "invalid args `args` for command `tor_request`: expected an object");
    }
    const unreadable = await app.executeAsync(`
      const cyclic = { method: "GET" };
      cyclic.self = cyclic;
      return await window.__HUSHBOX_BRIDGE__.invoke("tor_request", cyclic).catch((e) => e);`);
    assert.equal(unreadable.value, "invalid command call: the call cannot be read as JSON");

    const many = await app.executeAsync(`
      const calls = Array.from({ length: 64 }, (_, i) =>
        window.__HUSHBOX_BRIDGE__.invoke("tor_request", { method: "GET", url: "http://a.onion:" + (70000 + i) }).catch((e) => e));
      return await Promise.all(calls);`);
    assert.deepEqual(many.value, Array(64).fill("invalid url: invalid port number"));
  }));

test("while tor cannot reach the network, a screen that waits for it says how far Tor has come, and the log shows it", async () => {
  const user = freshUserTree();
  try {
    await withApp({ display: display.display, user }, async (app) => {
      await app.waitFor("return document.querySelector('.card h2')?.textContent === 'Claim an address'");
      // The availability check goes to the directory's onion service, so it waits for Tor.
      await app.type("input[placeholder=yourname]", "nora");
      await app.waitFor(
        "return [...document.querySelectorAll('.status-line')].some((line) => /^Connecting to Tor… \\d+%$/.test(line.textContent))",
        15000,
      );
    });
    const log = readFileSync(join(user.XDG_STATE_HOME, "app.hushbox.desktop", "logs", "Hushbox.log"), "utf8");
    assert.match(log, /\[app_lib::tor\]\[INFO\] \[tor\] bootstrap \d+ %: /);
  } finally {
    await removeUserTree(user);
  }
});

test("no page or frame of another origin can reach the bridge", async () => {
  const seen = [];
  const server = createServer((request, response) => {
    seen.push(request.url);
    response.setHeader("content-type", "text/html");
    response.end(`<script>
      window.webkit.messageHandlers.hushbox.postMessage({ command: "tor_request", args: {} })
        .then(() => fetch("/answered"), () => fetch("/refused"));
    </script>`);
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const foreign = `http://127.0.0.1:${server.address().port}/`;
  try {
    await withApp({ display: display.display }, async (app) => {
      await app.execute(
        `const frame = document.createElement("iframe"); frame.src = arguments[0]; document.body.append(frame);
         window.open(arguments[0]);`,
        [foreign],
      );
      await app.execute("location.href = arguments[0];", [foreign]);
      await sleep(1500);
      assert.deepEqual(seen, [], "foreign content is never loaded into the app's views");
      assert.equal(await app.execute("return location.origin"), "hushbox://app");
    });
  } finally {
    server.close();
  }
});

/** Starts the app itself (not through WebDriver), so its exit status and output can be read. */
function startDirectly(user, env = {}) {
  const child = spawn(appBinary, [], {
    env: { ...process.env, ...user, DISPLAY: display.display, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const output = { stdout: "", stderr: "" };
  child.stdout.on("data", (chunk) => (output.stdout += chunk));
  child.stderr.on("data", (chunk) => (output.stderr += chunk));
  const exited = new Promise((done) => child.on("exit", (code, signal) => done({ code, signal, ...output })));
  return { child, exited };
}

async function runDirectly(env) {
  const user = freshUserTree();
  try {
    return await startDirectly(user, env).exited;
  } finally {
    await removeUserTree(user);
  }
}

test("an unwritable log directory ends start-up before any window appears", async () => {
  const user = freshUserTree();
  const blocker = join(user.HOME, "not-a-folder");
  writeFileSync(blocker, "");
  let sawWindow = false;
  const watching = setInterval(() => {
    sawWindow ||= findWindows(display.display, "Hushbox").length > 0;
  }, 20);
  try {
    const { code, stderr } = await startDirectly(user, { XDG_STATE_HOME: blocker }).exited;
    assert.notEqual(code, 0);
    assert.match(stderr, /cannot create log directory/);
    assert.equal(sawWindow, false);
  } finally {
    clearInterval(watching);
    await removeUserTree(user);
  }
});

test("a compiled-in context that cannot be built ends the process with 101 and one line", async () => {
  const { code, stderr } = await runDirectly({ HUSHBOX_TEST_BREAK_CONTEXT: "1" });
  assert.equal(code, 101);
  assert.equal(stderr.trimEnd().split("\n").length, 1, stderr);
  assert.match(stderr, /compiled-in context/);
});

function commandOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";  // ended while we looked
  }
}

for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
  test(`${signal} quits as the tray's Quit does: status 0, the log flushed, the owned tor gone`, async () => {
    const user = freshUserTree("signal");
    try {
      const app = startDirectly(user);
      let tor;
      await waitUntil(() => {
        tor = processesOf(user).find((pid) => commandOf(pid) === "tor");
        return tor && findWindows(display.display, "Hushbox").length > 0;
      }, "the window is up and tor runs", 20000);
      app.child.kill(signal);
      const { code, signal: killedBy, stdout } = await app.exited;
      assert.deepEqual({ code, killedBy }, { code: 0, killedBy: null });
      const line = new RegExp(`\\[app_lib\\]\\[INFO\\] quitting on ${signal}\\n`);
      assert.match(stdout, line);
      assert.match(readFileSync(join(user.XDG_STATE_HOME, "app.hushbox.desktop", "logs", "Hushbox.log"), "utf8"), line);
      // Tor ends when its owner's control connection closes, or, if it had none yet, at its next
      // look at the owner's pid (every 15 s).
      await waitUntil(() => !processesOf(user).includes(tor), "tor has ended with its owner", 40000);
    } finally {
      await removeUserTree(user);
    }
  });
}

test("the app's folders and files are its user's alone, whatever the umask", async () => {
  const user = freshUserTree("modes");
  const appFolders = ["XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"].map((key) =>
    join(user[key], "app.hushbox.desktop"));
  // A folder left open by an older run is tightened.
  mkdirSync(appFolders[0], { mode: 0o755 });
  chmodSync(appFolders[0], 0o755);
  const previous = process.umask(0o022);
  try {
    await withApp({ display: display.display, user }, (app) => app.execute("localStorage.setItem('hushbox.probe', 'private');"));
  } finally {
    process.umask(previous);
  }
  const open = [];
  const walk = (path) => {
    const status = lstatSync(path);
    if ((status.mode & 0o077) !== 0) open.push(`${path} ${(status.mode & 0o777).toString(8)}`);
    if (status.isDirectory()) for (const entry of readdirSync(path)) walk(join(path, entry));
  };
  try {
    for (const folder of appFolders.filter((folder) => existsSync(folder))) walk(folder);
    assert.ok(existsSync(join(appFolders[2], "logs", "Hushbox.log")), "the log was written");
    assert.deepEqual(open, []);
  } finally {
    await removeUserTree(user);
  }
});
