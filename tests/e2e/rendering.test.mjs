// The memory-saving web view settings change nothing the user sees: every card, snapshotted from
// the X server as shown, then again once the test flavour has put WebKit's own view settings back
// (its command "test_use_webkit_defaults"), must match but for the rounding of blended edges. Each
// card gets a launch of its own, because WebKit does not leave accelerated compositing again within
// a page. Against the local deployment; each pair of snapshots lands side by side in the artifacts.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { artifactsDir, buildDir, findWindows, freshUserTree, removeUserTree, startDisplay, withApp } from "./harness.mjs";
import { checkMail, clickButton, onboard, openingCheckDone, sendMail, THROUGH_TOR_MS, unlock, waitForHeading } from "./mailbox_steps.mjs";

// More pixels than this differing by more than 32 levels is something drawn differently, not
// rounding: a 1-pixel line across a fifth of the window already exceeds it.
const MOST_VISIBLY_DIFFERING = 100;

let display;
before(async () => {
  display = await startDisplay();
  mkdirSync(join(artifactsDir, "rendering"), { recursive: true });
});
after(() => display.stop());

const tool = (name) => join(buildDir, "tests", name);
const onDisplay = () => ({ ...process.env, DISPLAY: display.display });

function snapshot(path) {
  const [window] = findWindows(display.display, "Hushbox");
  execFileSync(tool("x_probe"), ["snapshot", window, path], { env: onDisplay() });
  return readFileSync(path);
}

/** Waits until two snapshots a moment apart agree, so no transition or late paint is caught. */
async function steadySnapshot(path) {
  let previous = snapshot(path);
  for (let attempt = 0; attempt < 100; attempt++) {
    await sleep(300);
    const current = snapshot(path);
    if (current.equals(previous)) return current;
    previous = current;
  }
  throw new Error(`the window never held still for ${path}`);
}

// The application turns WebKit's DMA-BUF renderer off unless the environment says otherwise; with it
// off, WebKit's own settings could not composite either, so the comparisons run with it on. The
// first test shows that the renderer changes nothing drawn without compositing.
const launch = (user, run, env = { WEBKIT_DISABLE_DMABUF_RENDERER: "0" }) =>
  withApp({ display: display.display, user, env }, run);

/** Compares two snapshots and leaves them side by side in the artifacts under `name`. */
function assertLooksSame(name, first, second) {
  const report = execFileSync(tool("png_compare"), [first, second, join(artifactsDir, "rendering", `${name}-side-by-side.png`)])
    .toString()
    .trim();
  console.log(`${name}: ${report}`);
  const [, visibly] = report.match(/^differ (\d+) over (\d+) of (\d+)$/).slice(1).map(Number);
  assert.ok(visibly <= MOST_VISIBLY_DIFFERING, `${name}: ${report}`);
}

// A blinking caret would differ between any two snapshots; it is the one thing hidden.
const hideCaret = (app) =>
  app.execute(`const style = document.createElement("style");
    style.textContent = "* { caret-color: transparent !important; }";
    document.head.append(style);`);

/** Snapshots the card as shown, switches to WebKit's own settings, snapshots again and compares. */
async function compareCard(app, name) {
  await hideCaret(app);
  const shown = join(artifactsDir, "rendering", `${name}-settings.png`);
  const defaults = join(artifactsDir, "rendering", `${name}-webkit-defaults.png`);
  const before = await steadySnapshot(shown);
  await app.executeAsync('await window.__HUSHBOX_BRIDGE__.invoke("test_use_webkit_defaults");');
  // WebKit switches at its next drawing; composited drawing rounds blended edges differently, so the
  // switch then shows.
  await app.whileDrawing(async () => {
    for (let attempt = 0; ; attempt++) {
      await sleep(200);
      if (!snapshot(defaults).equals(before)) return;
      if (attempt > 150) throw new Error(`${name}: the window did not change with WebKit's own settings`);
    }
  });
  await steadySnapshot(defaults);
  assertLooksSame(name, shown, defaults);
}

/** The claim card with a name typed that the directory says is available. */
async function typeAvailableName(app, name) {
  await waitForHeading(app, "Claim an address");
  await app.type("input[placeholder=yourname]", name);
  await app.waitFor("return document.querySelector('.status-line')?.textContent.startsWith('available')", THROUGH_TOR_MS);
}

/** A new user's first start up to the given step of onboarding, in a tree of its own. */
async function newcomerAt(name, step) {
  const user = freshUserTree("rendering-new");
  try {
    await launch(user, async (app) => {
      await typeAvailableName(app, name);
      if (step === "claim-address") return compareCard(app, step);
      await app.click("button.primary");
      await waitForHeading(app, "Your keys were made here");
      await app.waitFor("return !document.querySelector('button.primary').disabled", 15000);
      if (step === "keys") return compareCard(app, step);
      await app.click("button.primary");
      await waitForHeading(app, "Twelve words");
      return compareCard(app, step);
    });
  } finally {
    await removeUserTree(user);
  }
}

test("the DMA-BUF renderer, which the application turns off, changes nothing drawn without compositing", async () => {
  const name = "iris" + Date.now().toString(36);
  const pictures = [];
  for (const [variant, env] of [["as-shipped", {}], ["renderer-on", { WEBKIT_DISABLE_DMABUF_RENDERER: "0" }]]) {
    const user = freshUserTree("rendering-renderer");
    try {
      await launch(
        user,
        async (app) => {
          await typeAvailableName(app, name);
          await hideCaret(app);
          const picture = join(artifactsDir, "rendering", `claim-address-${variant}.png`);
          await steadySnapshot(picture);
          pictures.push(picture);
        },
        env,
      );
    } finally {
      await removeUserTree(user);
    }
  }
  assertLooksSame("claim-address-renderer", ...pictures);
});

test("every card looks the same with the memory-saving settings as with WebKit's own", async () => {
  const name = "vera" + Date.now().toString(36);
  for (const step of ["claim-address", "keys", "twelve-words"]) await newcomerAt(name, step);

  const user = freshUserTree("rendering");
  try {
    let address;
    let phrase;
    await launch(user, async (app) => {
      ({ address, phrase } = await onboard(app, name));
      // The mailbox checks as it opens: the card is compared once that check has drawn its line.
      await openingCheckDone(app);
      await compareCard(app, "inbox-empty");
    });
    await launch(user, (app) => waitForHeading(app, "Unlock your keys").then(() => compareCard(app, "unlock")));
    await launch(user, async (app) => {
      await unlock(app, phrase);
      assert.equal(await sendMail(app, address, "Same either way", "Drawn twice."), "sealed and delivered to " + address);
      await compareCard(app, "compose-sent");
    });
    await launch(user, async (app) => {
      await unlock(app, phrase);
      assert.equal((await checkMail(app)).length, 1);
      await compareCard(app, "inbox");
    });
    await launch(user, async (app) => {
      await unlock(app, phrase);
      // The inbox lists what the device keeps a moment after its heading shows.
      await app.waitFor("return !!document.querySelector('.msg-row')", 30000);
      await app.click(".msg-row");
      await waitForHeading(app, "Same either way");
      await compareCard(app, "message");
    });
    await launch(user, async (app) => {
      await unlock(app, phrase);
      await clickButton(app, "status");
      await waitForHeading(app, "Keys & directory status");
      await app.waitFor("return [...document.querySelectorAll('.fp')].some((e) => e.textContent.startsWith('checked '))", THROUGH_TOR_MS);
      await compareCard(app, "status");
    });
  } finally {
    await removeUserTree(user);
  }
});
