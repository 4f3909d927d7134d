// The stylesheet as the real web view applies it: tokens, frame, buttons, status lines,
// ellipsis rules and shipped fonts.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { findWindows, freshUserTree, launchApp, removeUserTree, startDisplay } from "./harness.mjs";

let display;
let app;
let user;
before(async () => {
  display = await startDisplay();
  user = freshUserTree("style");
  app = await launchApp({ display: display.display, user });
  await app.waitFor("return document.querySelector('.card h2')?.textContent === 'Claim an address'");
});
after(async () => {
  await app?.quit();
  if (user) await removeUserTree(user);
  display.stop();
});

const styleOf = (css, properties, pseudo = null) =>
  app.execute(
    `const style = getComputedStyle(document.querySelector(arguments[0]), arguments[2]);
     return Object.fromEntries(arguments[1].map((p) => [p, style.getPropertyValue(p).trim()]));`,
    [css, properties, pseudo],
  );

test("the page: language, title, icon, a single root, tokens and a dark colour scheme on the root", async () => {
  const page = await app.execute(`return {
    lang: document.documentElement.lang,
    charset: document.characterSet,
    title: document.title,
    icon: document.querySelector("link[rel=icon]").getAttribute("href"),
    viewport: document.querySelector("meta[name=viewport]").content,
    bodyChildren: [...document.body.children].filter((e) => e.tagName !== "SCRIPT").map((e) => e.id),
  }`);
  assert.deepEqual(page, {
    lang: "en",
    charset: "UTF-8",
    title: "Hushbox",
    icon: "/favicon.svg",
    viewport: "width=device-width, initial-scale=1.0",
    bodyChildren: ["root"],
  });
  const tokens = ["--bg", "--panel", "--panel-border", "--text", "--text-dim", "--accent", "--accent-hover", "--danger"];
  assert.deepEqual(await styleOf(":root", [...tokens, "color-scheme"]), {
    "--bg": "#080b1e",
    "--panel": "#10142c",
    "--panel-border": "#ffffff14",
    "--text": "#e8eaf6",
    "--text-dim": "#8890b5",
    "--accent": "#00d49b",
    "--accent-hover": "#5ff0c6",
    "--danger": "#ff6b6b",
    "color-scheme": "dark",
  });
  const pulse = await app.execute(`
    const rules = [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules]);
    const keyframes = rules.find((rule) => rule instanceof CSSKeyframesRule && rule.name === "hbPulse");
    return keyframes && [...keyframes.cssRules].map((frame) => [frame.keyText.replaceAll(" ", ""), frame.style.opacity]);`);
  assert.deepEqual(pulse, [
    ["0%,100%", "1"],
    ["50%", "0.35"],
  ]);
  assert.deepEqual(await styleOf("body", ["background-color", "color", "margin-top"]), {
    "background-color": "rgb(8, 11, 30)",
    color: "rgb(232, 234, 246)",
    "margin-top": "0px",
  });
});

test("the frame: centred 460 px column, brand line in capitals", async () => {
  const shell = await app.execute(`const r = document.querySelector(".shell").getBoundingClientRect();
    return { width: r.width, left: r.left, right: innerWidth - r.right }`);
  assert.deepEqual(shell, { width: 460, left: 50, right: 50 });
  assert.deepEqual(await styleOf(".brand-name", ["text-transform", "letter-spacing", "font-size"]), {
    "text-transform": "uppercase",
    "letter-spacing": "1.68px",
    "font-size": "12px",
  });
  assert.deepEqual(await styleOf(".brand-mark", ["background-color", "color", "font-weight"]), {
    "background-color": "rgb(0, 212, 155)",
    color: "rgb(4, 18, 13)",
    "font-weight": "500",
  });
  assert.deepEqual(await styleOf(".card", ["border-top-left-radius", "padding-top", "background-color"]), {
    "border-top-left-radius": "12px",
    "padding-top": "28px",
    "background-color": "rgb(16, 20, 44)",
  });
  await app.screenshot("style-claim");
});

test("a disabled primary button is drawn at half opacity with a normal cursor", async () => {
  assert.equal(await app.execute("return document.querySelector('button.primary').disabled"), true);
  assert.deepEqual(await styleOf("button.primary", ["opacity", "cursor", "width"]), {
    opacity: "0.5",
    cursor: "default",
    width: "402px",
  });
});

test("status lines are upper-case, the invalid-name hint in the accent colour", async () => {
  await app.execute(
    `const field = document.querySelector("input[placeholder=yourname]");
     field.value = "a_b";
     field.dispatchEvent(new Event("input", { bubbles: true }));`,
  );
  await app.waitFor("return !!document.querySelector('.status-line')");
  assert.deepEqual(await styleOf(".status-line", ["text-transform", "color", "font-size", "margin-top"]), {
    "text-transform": "uppercase",
    color: "rgb(0, 212, 155)",
    "font-size": "11px",
    "margin-top": "10px",
  });
  assert.equal(
    await app.execute("return document.querySelector('.status-line').innerText"),
    "3+ CHARACTERS, LETTERS/NUMBERS/./- ONLY",
  );
});

test("inbox rows cut long texts with an ellipsis and never squeeze the time", async () => {
  const row = await app.execute(`
    const card = document.createElement("div");
    card.className = "card";
    const long = "x".repeat(300);
    card.innerHTML =
      '<button class="msg-row"><div class="avatar">AB</div><div class="msg-row-body">' +
      '<div class="msg-row-top"><span class="msg-sender">' + long + '@example.test</span><span class="msg-time">12:34</span></div>' +
      '<div class="msg-subject">' + long + '</div><div class="msg-snippet">' + long + '</div></div></button>';
    document.querySelector(".shell").append(card);
    const measure = (css) => {
      const element = card.querySelector(css);
      const style = getComputedStyle(element);
      return { overflow: style.textOverflow, wrap: style.whiteSpace, cut: element.scrollWidth > element.clientWidth,
               height: element.getBoundingClientRect().height };
    };
    const result = {
      sender: measure(".msg-sender"), subject: measure(".msg-subject"), snippet: measure(".msg-snippet"),
      time: card.querySelector(".msg-time").getBoundingClientRect().width,
      timeNatural: (() => { const s = document.createElement("span"); s.className = "msg-time"; s.textContent = "12:34";
        document.body.append(s); const w = s.getBoundingClientRect().width; s.remove(); return w; })(),
      cardWidth: card.getBoundingClientRect().width,
      avatar: card.querySelector(".avatar").getBoundingClientRect().width,
    };
    card.remove();
    return result;`);
  for (const part of ["sender", "subject", "snippet"]) {
    assert.equal(row[part].overflow, "ellipsis", part);
    assert.equal(row[part].wrap, "nowrap", part);
    assert.ok(row[part].cut, `${part} is cut`);
  }
  assert.equal(row.cardWidth, 460);
  assert.equal(row.time, row.timeNatural);
  assert.equal(row.avatar, 34);
});

test("the fonts are the shipped ones, and the page asks no other host", async () => {
  const fonts = await app.executeAsync(`
    await document.fonts.ready;
    const loaded = await Promise.all([
      document.fonts.load("400 15px 'IBM Plex Mono'"),
      document.fonts.load("500 15px 'IBM Plex Sans'"),
    ]);
    return {
      loaded: loaded.map((faces) => faces.length),
      resources: performance.getEntriesByType("resource").map((entry) => new URL(entry.name).origin),
    };`);
  assert.ok(fonts.value.loaded.every((count) => count > 0), JSON.stringify(fonts.value));
  const foreign = fonts.value.resources.filter((origin) => origin !== "hushbox://app" && origin !== "null");
  assert.deepEqual(foreign, []);
  assert.deepEqual(await styleOf("body", ["font-family"]), {
    "font-family": '"IBM Plex Sans", system-ui, sans-serif',
  });
});

test("in a window narrower than 508 px the column is the window width less 48 px", async () => {
  const [windowId] = findWindows(display.display, "Hushbox");
  execFileSync("xdotool", ["windowsize", windowId, "480", "820"], { env: { ...process.env, DISPLAY: display.display } });
  await app.waitFor("return innerWidth === 480");
  await sleep(100);
  assert.equal(await app.execute("return document.querySelector('.shell').getBoundingClientRect().width"), 432);
});
