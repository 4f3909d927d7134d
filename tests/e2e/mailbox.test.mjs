// The mailbox in the real window against the local deployment (an application built for it, the
// directory it trusts and the private Tor network carrying both the directory's and the relay's
// onion services): two users with separate HOMEs onboard, one sends to the other, and the other
// reads the message as "verified"; with an honest directory neither sees a directory banner.
//
//   HUSHBOX_E2E_TORRC      the Tor client settings for the private network (HUSHBOX_TEST_TORRC of the app)
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { freshUserTree, removeUserTree, startDisplay, withApp } from "./harness.mjs";
import { clickButton, onboard, placeSideBySide, THROUGH_TOR_MS, waitForHeading } from "./mailbox_steps.mjs";

const torrc = process.env.HUSHBOX_E2E_TORRC;

let display;
before(async () => {
  display = await startDisplay();
});
after(() => display.stop());

const withUserApp = (user, run) =>
  withApp({ display: display.display, user, env: { HUSHBOX_TEST_TORRC: torrc } }, run);

// Notes every change of the compose card's phase line and badge, with the time of the press.
const WATCH_SEND = `
  window.__sendSeen = [];
  const note = () => {
    const shown = [...document.querySelectorAll(".status-line, .badge")]
      .map((e) => e.textContent)
      .filter((t) => !t.startsWith("recipient key "));
    const last = window.__sendSeen.at(-1);
    if (!last || last.texts.join("|") !== shown.join("|")) window.__sendSeen.push({ texts: shown, at: performance.now() });
  };
  new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  document.querySelector("button.primary").addEventListener("click", () => (window.__pressedAt = performance.now()), { capture: true });`;

test("alice sends to bob through the relay's onion service; bob reads it as verified", async () => {
  const stamp = Date.now().toString(36);
  const aliceTree = freshUserTree("alice");
  const bobTree = freshUserTree("bob");
  try {
    // Both windows stay open: the keys live only in each page's memory once unlocked.
    await withUserApp(bobTree, (bobApp) =>
      withUserApp(aliceTree, async (aliceApp) => {
        placeSideBySide(display.display);
        const { address: bob } = await onboard(bobApp, "bob" + stamp);
        const { address: alice } = await onboard(aliceApp, "alice" + stamp);

        await clickButton(aliceApp, "status");
        await aliceApp.waitFor(
          "return [...document.querySelectorAll('.fp')].some((e) => e.textContent === 'proof verified locally')",
          THROUGH_TOR_MS,
        );
        // The pinned head is shown once the self-check has run; an honest directory raises no banner.
        await aliceApp.waitFor(
          "return [...document.querySelectorAll('.fp')].some((e) => e.textContent.startsWith('checked '))",
          THROUGH_TOR_MS,
        );
        assert.match(
          await aliceApp.execute("return [...document.querySelectorAll('.key-row')].find((r) => r.textContent.startsWith('Tree head')).textContent"),
          /^Tree headsize [1-9][0-9]* · root [0-9a-f]{16}…checked /,
        );
        assert.equal(await aliceApp.execute("return document.querySelector('.spoofing-banner')"), null);
        await aliceApp.screenshot("mailbox-status-verified");

        await clickButton(aliceApp, "compose");
        await waitForHeading(aliceApp, "Compose");
        await aliceApp.type("input[placeholder^='recipient@']", ` ${bob} `);
        await aliceApp.type("input[placeholder=Subject]", "Across the onion");
        // U+E007 is WebDriver's Enter key: a plain "\n" is not typed into the field.
        await aliceApp.type("textarea", "Hello Bob,\uE007  this went through Tor.");
        await aliceApp.execute(WATCH_SEND);
        await aliceApp.click("button.primary");
        await aliceApp.waitFor(
          "return [...document.querySelectorAll('.status-line')].some((e) => e.textContent === \"solving the relay's proof-of-work…\")",
          THROUGH_TOR_MS,
        );
        await aliceApp.screenshot("mailbox-compose-solving-pow");
        await aliceApp.waitFor("return !!document.querySelector('.badge, .status-line.err')", THROUGH_TOR_MS);
        await aliceApp.screenshot("mailbox-compose-sent");
        const send = await aliceApp.execute("return { seen: window.__sendSeen, pressedAt: window.__pressedAt }");
        assert.deepEqual(
          send.seen.map((entry) => entry.texts.join(" + ")).filter((text) => text !== ""),
          [
            "fetching recipient's key from the directory…",
            "sealing with HPKE…",
            "solving the relay's proof-of-work…",
            "sealed and delivered to " + bob,
          ],
        );

        await waitForHeading(bobApp, "Inbox");
        const checkPressedAt = await bobApp.execute(`
          window.__listedAt = null;
          new MutationObserver(() => {
            if (window.__listedAt === null && document.querySelector(".msg-row")) window.__listedAt = performance.now();
          }).observe(document.body, { subtree: true, childList: true });
          const at = performance.now();
          [...document.querySelectorAll("button")].find((b) => b.textContent === "Check for new mail").click();
          return at;`);
        await bobApp.waitFor("return !!document.querySelector('.msg-row, .status-line.err')", THROUGH_TOR_MS);
        const listedAt = await bobApp.execute("return window.__listedAt");
        await bobApp.screenshot("mailbox-inbox-list");
        const rows = await bobApp.execute(`return [...document.querySelectorAll(".msg-row")].map((row) => ({
          avatar: row.querySelector(".avatar").textContent,
          sender: row.querySelector(".msg-sender").textContent,
          subject: row.querySelector(".msg-subject").textContent,
          badge: row.querySelector(".badge").className + ": " + row.querySelector(".badge").textContent,
        }))`);
        assert.deepEqual(rows, [
          { avatar: "AL", sender: alice, subject: "Across the onion", badge: "badge badge-good: verified" },
        ]);
        await bobApp.click(".msg-row");
        await waitForHeading(bobApp, "Across the onion");
        assert.equal(await bobApp.execute("return document.querySelector('.spoofing-banner')"), null);
        assert.equal(
          await bobApp.execute("return document.querySelector('.card p:last-child').textContent"),
          "Hello Bob,\n  this went through Tor.",
        );
        await bobApp.screenshot("mailbox-detail");

        console.log(`press "Seal and send" → badge: ${Math.round(send.seen.at(-1).at - send.pressedAt)} ms`);
        console.log(`press "Check for new mail" → message listed: ${Math.round(listedAt - checkPressedAt)} ms`);
      }),
    );
  } finally {
    await removeUserTree(aliceTree);
    await removeUserTree(bobTree);
  }
});
