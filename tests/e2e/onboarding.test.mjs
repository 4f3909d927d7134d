// A new user's first start through to the mailbox, then a restart that asks for the phrase.
// Against the local deployment, whose key directory the application reaches through its onion
// service; HUSHBOX_E2E_DIRECTORY names the same directory's HTTPS route, for the test's own reads.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { request } from "node:https";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { freshUserTree, removeUserTree, startDisplay, withApp } from "./harness.mjs";
import { passWordCheck } from "./mailbox_steps.mjs";

const directory = process.env.HUSHBOX_E2E_DIRECTORY;
const directoryCa = readFileSync(join(process.env.HUSHBOX_DEVSTACK_STATE, "certs", "ca.crt"));
const THROUGH_TOR_MS = 120000;

let display;
before(async () => {
  display = await startDisplay();
});
after(() => display.stop());

const withUserApp = (user, run) => withApp({ display: display.display, user }, run);

const waitForHeading = (app, text, timeoutMs) =>
  app.waitFor(`return document.querySelector('.card h2')?.textContent === ${JSON.stringify(text)}`, timeoutMs);
const statusLine = (app) =>
  app.execute("const l = document.querySelector('.status-line'); return l && { text: l.textContent, cls: l.className }");

// Read by the test itself: the page's policy lets it connect to no directory but the one it was
// built for, which it reaches through Tor.
function directoryEntry(address) {
  return new Promise((done, fail) => {
    const url = `${directory}/v1/directory/${encodeURIComponent(address)}`;
    request(url, { ca: directoryCa }, (response) => {
      let body = "";
      response.setEncoding("utf8");
      response.on("data", (chunk) => (body += chunk));
      response.on("end", () => done(response.statusCode === 200 ? JSON.parse(body) : response.statusCode));
    })
      .on("error", fail)
      .end();
  });
}

async function replaceText(app, css, text) {
  await app.execute(
    `const field = document.querySelector(arguments[0]);
     field.value = "";
     field.dispatchEvent(new Event("input", { bubbles: true }));`,
    [css],
  );
  await app.type(css, text);
}

test("a new user claims an address, seals the keys and unlocks them again after a restart", async () => {
  const user = freshUserTree("onboarding");
  const name = "nora" + Date.now().toString(36);
  let phrase;
  let address;
  try {
    await withUserApp(user, async (app) => {
      await waitForHeading(app, "Claim an address");
      await app.waitFor("return document.activeElement.placeholder === 'yourname'");
      assert.equal(await app.execute("return document.activeElement.spellcheck"), false);

      await app.type("input[placeholder=yourname]", `  ${name.toUpperCase()} `);
      await app.waitFor("return document.querySelector('.status-line')?.textContent.startsWith('available')", THROUGH_TOR_MS);
      assert.equal(await app.execute("return document.querySelector('button.primary').disabled"), false);
      await app.screenshot("onboarding-claim");
      address = await app.execute("return arguments[0] + document.querySelector('.suffix').textContent", [name]);
      await app.click("button.primary");

      await waitForHeading(app, "Your keys were made here");
      await app.waitFor("return !document.querySelector('button.primary').disabled", 15000);
      const signingFingerprint = await app.execute(
        "return document.querySelector('.key-row .fp').firstChild.textContent",
      );
      assert.match(signingFingerprint, /^[0-9a-f]{4}( [0-9a-f]{4}){3}$/);
      await app.screenshot("onboarding-keys");
      await app.click("button.primary");

      await waitForHeading(app, "Twelve words");
      phrase = await app.execute(
        "return [...document.querySelectorAll('.seed-word')].map((cell) => cell.lastElementChild.textContent).join(' ')",
      );
      assert.equal(phrase.split(" ").length, 12);
      await app.screenshot("onboarding-seed");
      await app.click(".confirm-row span");
      await app.click("button.primary");
      await passWordCheck(app, phrase);

      await waitForHeading(app, "Writing to the key log", 30000);
      assert.equal(
        await app.execute("return localStorage.getItem('hushbox.address')"),
        address,
        "the vault is stored before publication",
      );
      await app.waitFor("return !!document.querySelector('.mailbox-address')", THROUGH_TOR_MS);
      const entry = await directoryEntry(address);
      assert.equal(entry.signingPublicKey.slice(0, 16), signingFingerprint.replaceAll(" ", ""));
      assert.equal(await app.execute("return document.querySelector('.mailbox-address').textContent"), address);
    });

    await withUserApp(user, async (app) => {
      await waitForHeading(app, "Unlock your keys");
      await app.waitFor("return document.activeElement.placeholder === 'twelve words separated by spaces'");
      assert.equal(await app.execute("return document.querySelector('.footer-note')"), null);
      await app.screenshot("unlock");

      const field = "input[placeholder='twelve words separated by spaces']";
      await app.type(field, phrase.split(" ").reverse().join(" "));
      await app.click("button.primary");
      await app.waitFor("return !!document.querySelector('.status-line.err')", 30000);
      assert.deepEqual(await statusLine(app), {
        text: "wrong seed phrase, or vault is corrupt",
        cls: "status-line err",
      });
      await app.screenshot("unlock-failed");

      await replaceText(app, field, ` ${phrase} `);
      assert.equal(await statusLine(app), null, "editing clears the failure line");
      await app.click("button.primary");
      await app.waitFor("return !!document.querySelector('.mailbox-address')", 30000);
      assert.equal(await app.execute("return document.querySelector('.mailbox-address').textContent"), address);
    });
  } finally {
    await removeUserTree(user);
  }
});
