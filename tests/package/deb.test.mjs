// The desktop client's .deb as a user's machine sees it: control fields, file list, the ecosystem's
// validators, and the unpacked binary opening its window.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { freshUserTree, removeUserTree, startDisplay, windowTree, withDeadline } from "../e2e/harness.mjs";

const deb = process.env.HUSHBOX_PACKAGE;
const version = process.env.HUSHBOX_VERSION;
const appId = "app.hushbox.desktop";
const iconSizes = [16, 22, 24, 32, 48, 64, 128, 256, 512];

// Lintian findings that are kept, each with its reason; anything else fails the test.
const acceptedLintian = new Map([
  ["binary-has-unneeded-section", "CPack strips debug symbols but keeps the compiler's .comment note"],
  ["hardening-no-bindnow", "the project's compile flags do not link with -z now yet"],
  ["hardening-no-fortify-functions", "the project's compile flags do not set _FORTIFY_SOURCE yet"],
  ["spelling-error-in-binary", "the words it matches are bytes of the compressed front end"],
]);

const root = mkdtempSync(join(tmpdir(), "hushbox-deb-"));
execFileSync("dpkg-deb", ["-x", deb, root]);
process.on("exit", () => rmSync(root, { recursive: true, force: true }));

function run(command, args) {
  return spawnSync(command, args, { encoding: "utf8" });
}

function controlField(name) {
  return execFileSync("dpkg-deb", ["--field", deb, name], { encoding: "utf8" }).trim();
}

function desktopEntry() {
  const entry = new Map();
  for (const line of readFileSync(join(root, `usr/share/applications/${appId}.desktop`), "utf8").split("\n")) {
    const match = /^([A-Za-z]+)=(.*)$/.exec(line);
    if (match) entry.set(match[1], match[2]);
  }
  return entry;
}

/** Id and WM_CLASS (instance, class) of the window titled "Hushbox" that is at least 480 pixels wide. */
async function mainWindow(display, output) {
  const deadline = Date.now() + 60000;
  for (;;) {
    for (const line of windowTree({ ...process.env, DISPLAY: display }).split("\n")) {
      const match = /^\s*(0x[0-9a-f]+) "Hushbox": \("([^"]*)" "([^"]*)"\)\s+(\d+)x\d+/.exec(line);
      if (match && Number(match[4]) >= 480) return match.slice(1, 4);
    }
    if (Date.now() > deadline) throw new Error(`no Hushbox window after 60 s\n${output()}`);
    await sleep(100);
  }
}

/** The window's _NET_WM_ICON as xprop prints it, once set (or what xprop says after 10 s). */
async function windowIcon(display, id) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const icon = execFileSync("xprop", ["-display", display, "-id", id, "_NET_WM_ICON"], { encoding: "utf8" });
    if (icon.startsWith("_NET_WM_ICON(CARDINAL) =") || Date.now() > deadline) return icon;
    await sleep(100);
  }
}

test("control fields name the package, its version and what it needs", () => {
  const expected = [
    ["Package", /^hushbox$/],
    ["Version", new RegExp(`^${version.replaceAll(".", "\\.")}$`)],
    ["Architecture", /^amd64$/],
    ["Section", /^mail$/],
    ["Priority", /^optional$/],
    ["Maintainer", /^[^<>]+ <[^@\s]+@[^@\s]+>$/],
    ["Description", /^end-to-end encrypted mail over Tor\n .+/],
  ];
  for (const [field, pattern] of expected) assert.match(controlField(field), pattern, field);

  const depends = controlField("Depends").split(/,\s*/).map((item) => item.split(" ")[0]);
  for (const library of ["tor", "libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libbrotli1", "libstdc++6"]) {
    assert.ok(depends.includes(library), `Depends lacks ${library}: ${depends.join(", ")}`);
  }
});

test("the package holds exactly the expected files, owned by root, with their modes", () => {
  const expected = new Map([
    ["/usr/bin/hushbox", "-rwxr-xr-x"],
    [`/usr/share/applications/${appId}.desktop`, "-rw-r--r--"],
    [`/usr/share/metainfo/${appId}.metainfo.xml`, "-rw-r--r--"],
    [`/usr/share/icons/hicolor/scalable/apps/${appId}.svg`, "-rw-r--r--"],
    ...iconSizes.map((size) => [`/usr/share/icons/hicolor/${size}x${size}/apps/${appId}.png`, "-rw-r--r--"]),
    ["/usr/share/man/man1/hushbox.1.gz", "-rw-r--r--"],
    ["/usr/share/doc/hushbox/copyright", "-rw-r--r--"],
    ["/usr/share/doc/hushbox/changelog.gz", "-rw-r--r--"],
  ]);
  const found = new Map();
  for (const line of execFileSync("dpkg-deb", ["--contents", deb], { encoding: "utf8" }).trim().split("\n")) {
    const [mode, owner, , , , path] = line.split(/\s+/);
    assert.equal(owner, "root/root", path);
    if (mode.startsWith("d")) assert.equal(mode, "drwxr-xr-x", path);
    else found.set(path.replace(/^\./, ""), mode);
  }
  assert.deepEqual(Object.fromEntries([...found].sort()), Object.fromEntries([...expected].sort()));
});

test("every PNG icon is rendered at the size its folder names", () => {
  for (const size of iconSizes) {
    const png = readFileSync(join(root, `usr/share/icons/hicolor/${size}x${size}/apps/${appId}.png`));
    assert.equal(png.toString("latin1", 12, 16), "IHDR");
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [size, size], `${size}x${size}`);
  }
});

test("desktop entry, metainfo and icon agree on the application id", () => {
  const entry = desktopEntry();
  assert.equal(entry.get("Exec"), "hushbox");
  assert.equal(entry.get("Icon"), appId);
  assert.match(entry.get("Categories"), /(^|;)Email;/);
  const metainfo = readFileSync(join(root, `usr/share/metainfo/${appId}.metainfo.xml`), "utf8");
  assert.match(metainfo, new RegExp(`<id>${appId.replaceAll(".", "\\.")}</id>`));
  assert.match(metainfo, new RegExp(`<launchable type="desktop-id">${appId.replaceAll(".", "\\.")}\\.desktop</launchable>`));
  assert.match(metainfo, new RegExp(`<release version="${version.replaceAll(".", "\\.")}"`));
  const manual = execFileSync("zcat", [join(root, "usr/share/man/man1/hushbox.1.gz")], { encoding: "utf8" });
  assert.match(manual, new RegExp(`^\\.TH HUSHBOX 1 .*"Hushbox ${version.replaceAll(".", "\\.")}"`, "m"));
});

test("desktop-file-validate and appstreamcli accept the entry and the metainfo", () => {
  const desktop = run("desktop-file-validate", [join(root, `usr/share/applications/${appId}.desktop`)]);
  assert.equal(desktop.status, 0, desktop.stdout + desktop.stderr);
  assert.equal(desktop.stdout + desktop.stderr, "", "desktop-file-validate reports nothing");
  const metainfo = run("appstreamcli", ["validate", "--no-net", "--explain", join(root, `usr/share/metainfo/${appId}.metainfo.xml`)]);
  assert.equal(metainfo.status, 0, metainfo.stdout + metainfo.stderr);
});

test("lintian finds no error and only the accepted findings", () => {
  const lintian = run("lintian", ["--allow-root", "--display-info", deb]);
  const findings = lintian.stdout.split("\n").filter((line) => /^[EWI]: /.test(line));
  const unexpected = findings.filter((line) => !acceptedLintian.has(line.split(" ")[2]));
  assert.deepEqual(unexpected, [], lintian.stdout + lintian.stderr);
  assert.ok(!findings.some((line) => line.startsWith("E: ")), findings.join("\n"));
});

test("the unpacked binary opens its window, with the packaged icon and the class the desktop entry names", async () => {
  const display = await startDisplay();
  const user = freshUserTree("deb");
  // The product binary runs the tor it finds on the PATH; this one keeps the test off the network.
  const bin = join(user.HOME, "bin");
  mkdirSync(bin);
  const realTor = execFileSync("sh", ["-c", "command -v tor"], { encoding: "utf8" }).trim();
  writeFileSync(join(bin, "tor"), `#!/bin/sh\nexec ${realTor} "$@" DisableNetwork 1\n`);
  chmodSync(join(bin, "tor"), 0o755);
  const env = { ...process.env, ...user, PATH: `${bin}:${process.env.PATH}`,
    XDG_DATA_DIRS: `${join(root, "usr/share")}:/usr/share`,
    DISPLAY: display.display, GTK_A11Y: "none" };
  const app = spawn(join(root, "usr/bin/hushbox"), [], { env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  app.stdout.on("data", (chunk) => (output += chunk));
  app.stderr.on("data", (chunk) => (output += chunk));
  const exited = new Promise((done) => app.once("exit", (code, signal) => done({ code, signal })));
  try {
    // The main window, not GDK's 10x10 leader: it is at least its minimum width of 480 pixels.
    const [id, instance, wmClass] = await mainWindow(display.display, () => output);
    assert.equal(instance, appId);
    assert.ok([instance, wmClass].includes(desktopEntry().get("StartupWMClass")), `WM_CLASS ${instance} ${wmClass}`);
    // The window's icon comes from the package's hicolor theme, found through XDG_DATA_DIRS. GTK sets
    // it while realizing the window, a moment after the window itself appears, so it is asked again.
    const icon = await windowIcon(display.display, id);
    assert.match(icon, /_NET_WM_ICON\(CARDINAL\) =/, icon.slice(0, 200));
    app.kill("SIGTERM");
    assert.deepEqual(await withDeadline(exited, 20000, "hushbox quitting on SIGTERM"), { code: 0, signal: null }, output);
  } finally {
    app.kill("SIGKILL");
    await removeUserTree(user);
    display.stop();
  }
});
