// What the real web view exposes to assistive technology, read through WebDriver's computed role
// and label: named fields, live status lines, the heading that takes the focus on each new
// screen, the mailbox's tab list and the error line. Against the local deployment: its key
// directory is reached through the private Tor network.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { freshUserTree, launchApp, removeUserTree, startDisplay } from "./harness.mjs";
import { passWordCheck } from "./mailbox_steps.mjs";

const ACCENT = "rgb(0, 212, 155)";
const THROUGH_TOR_MS = 120000;

let display;
let app;
let user;
before(async () => {
  display = await startDisplay();
  user = freshUserTree("accessibility");
  app = await launchApp({ display: display.display, user });
  await app.waitFor("return document.querySelector('.card h2')?.textContent === 'Claim an address'");
});
after(async () => {
  await app?.quit();
  if (user) await removeUserTree(user);
  display.stop();
});

async function exposed(css) {
  const element = await app.find(css);
  return {
    role: await app.command("GET", `/element/${element}/computedrole`),
    label: await app.command("GET", `/element/${element}/computedlabel`),
  };
}

const focusedHeading = () =>
  app.execute("const e = document.activeElement; return e.tagName === 'H2' ? e.textContent : e.outerHTML");

async function nextScreen(heading, timeoutMs = 15000) {
  await app.waitFor(`return document.querySelector('.card h2')?.textContent === ${JSON.stringify(heading)}`, timeoutMs);
  await app.waitFor(`return document.activeElement?.textContent === ${JSON.stringify(heading)}`);
  assert.deepEqual(await exposed(".card h2"), { role: "heading", label: heading });
}

test("the claim screen: a named field in a row with an accent focus ring, and a polite status line", async () => {
  assert.deepEqual(await exposed(".address-input input"), { role: "textbox", label: "Address" });
  assert.equal(await app.execute("return document.activeElement === document.querySelector('.address-input input')"), true);
  const ring = await app.execute(`const s = getComputedStyle(document.querySelector(".address-input"));
    return { outline: s.outlineStyle + " " + s.outlineColor, border: s.borderTopColor };`);
  assert.deepEqual(ring, { outline: `solid ${ACCENT}`, border: "rgba(255, 255, 255, 0.08)" });

  await app.type(".address-input input", "ab");
  await app.waitFor("return !!document.querySelector('.status-line')");
  assert.deepEqual(await exposed(".status-line"), { role: "status", label: "" });

  await app.execute("document.activeElement.blur()");
  assert.equal(await app.execute("return getComputedStyle(document.querySelector('.address-input')).outlineStyle"), "none");
});

test("each screen the flow moves to has its heading focused", async () => {
  await app.type(".address-input input", "cde" + Date.now().toString(36));
  await app.waitFor("return document.querySelector('.status-line')?.textContent.startsWith('available')", THROUGH_TOR_MS);
  await app.click("button.primary");

  await nextScreen("Your keys were made here");
  await app.waitFor("return !document.querySelector('button.primary').disabled", 15000);
  assert.deepEqual(await exposed("button.primary"), { role: "button", label: "Continue" });
  await app.click("button.primary");

  await nextScreen("Twelve words");
  assert.deepEqual(await exposed(".confirm-row input"), {
    role: "checkbox",
    label: "I've written these down somewhere durable and offline.",
  });
  const phrase = await app.execute(
    "return [...document.querySelectorAll('.seed-word')].map((cell) => cell.lastElementChild.textContent).join(' ')",
  );
  await app.click(".confirm-row span");
  await app.click("button.primary");

  // The word check is a screen of fields: its first field takes the focus, each named by its position.
  await app.waitFor("return document.querySelector('.card h2')?.textContent === 'Check three words'");
  assert.equal(await app.execute("return document.activeElement === document.querySelector('.card input')"), true);
  const fields = await app.execute("return document.querySelectorAll('.card input').length");
  for (let i = 1; i <= fields; i++) {
    const { role, label } = await exposed(`.card .address-input:nth-of-type(${i}) input`);
    assert.equal(role, "textbox");
    assert.match(label, /^Word ([1-9]|1[0-2])$/);
  }
  await passWordCheck(app, phrase);

  await nextScreen("Writing to the key log", 30000);
  // The registration's proof of work comes first: a random search, on a worker that is not yet warm.
  await nextScreen("Inbox", THROUGH_TOR_MS);
});

test("the mailbox: a tab list whose selected tab is exposed, and named compose fields", async () => {
  assert.deepEqual(await exposed("[role=tablist]"), { role: "tablist", label: "Mailbox" });
  const tabs = async () =>
    Promise.all(
      ["inbox", "compose", "status"].map(async (name, index) => {
        const css = `[role=tablist] > :nth-child(${index + 1})`;
        const element = await app.find(css);
        const selected = await app.command("GET", `/element/${element}/attribute/aria-selected`);
        return { ...(await exposed(css)), selected };
      }),
    );
  assert.deepEqual(await tabs(), [
    { role: "tab", label: "inbox", selected: "true" },
    { role: "tab", label: "compose", selected: "false" },
    { role: "tab", label: "status", selected: "false" },
  ]);

  await app.click("[role=tablist] > :nth-child(2)");
  assert.deepEqual(
    (await tabs()).map((tab) => tab.selected),
    ["false", "true", "false"],
  );
  const fields = [];
  for (const css of ["input[placeholder^=recipient]", "input[placeholder=Subject]", "textarea"]) {
    fields.push(await exposed(css));
  }
  assert.deepEqual(fields, [
    { role: "textbox", label: "Recipient" },
    { role: "textbox", label: "Subject" },
    { role: "textbox", label: "Message" },
  ]);
});

test("the error line is an alert", async () => {
  const own = await app.execute("return document.querySelector('.mailbox-address').textContent");
  const nobody = "nobody" + Date.now().toString(36) + own.slice(own.indexOf("@"));
  await app.type("input[placeholder^=recipient]", nobody);
  await app.type("textarea", "hello");
  await app.click("button.primary");
  await app.waitFor("return !!document.querySelector('.status-line.err')", THROUGH_TOR_MS);
  assert.deepEqual(await exposed(".status-line.err"), { role: "alert", label: "" });
  assert.equal(await app.text(".status-line.err"), "FETCH FAILED: 404");
});
