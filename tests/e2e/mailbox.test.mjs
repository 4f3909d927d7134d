// The mailbox in the real window against the local deployment (an application built for it, the
// directory it trusts and the private Tor network carrying both the directory's and the relay's
// onion services): two users with separate HOMEs onboard, one sends to the other, and the other
// reads the message as "verified"; with an honest directory neither sees a directory banner. The
// message is then kept on the reader's device, sealed, and no longer at the relay: it is there
// again after a restart, and gone with "Start over".
//
//   HUSHBOX_E2E_TORRC      the Tor client settings for the private network (HUSHBOX_TEST_TORRC of the app)
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { freshUserTree, processesEnded, removeUserTree, startDisplay, withApp } from "./harness.mjs";
import { clickButton, onboard, placeSideBySide, THROUGH_TOR_MS, waitForHeading } from "./mailbox_steps.mjs";

const torrc = process.env.HUSHBOX_E2E_TORRC;
const relayDatabase = join(process.env.HUSHBOX_DEVSTACK_STATE, "relay", "relay.sqlite3");

/** Rows of the relay's mailbox table, read beside the running relay. */
const relayRows = (where) =>
  execFileSync("sqlite3", ["-readonly", relayDatabase, `SELECT id, token FROM blobs ${where}`], { encoding: "utf8" })
    .split("\n")
    .filter(Boolean)
    .map((line) => {
      const [id, token] = line.split("|");
      return { id: Number(id), token };
    });

function filesUnder(folder) {
  return readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath ?? entry.path, entry.name));
}

/** The web view's IndexedDB files in a user's tree. */
const indexedDbFiles = (user) => filesUnder(user.HOME).filter((file) => file.includes("/indexeddb/"));

/** Files of a user's tree that hold `text`, as UTF-8 or as UTF-16 (how the web view's databases may keep strings). */
const filesHolding = (user, text) =>
  filesUnder(user.HOME).filter((file) => {
    const bytes = readFileSync(file);
    return bytes.includes(Buffer.from(text, "utf8")) || bytes.includes(Buffer.from(text, "utf16le"));
  });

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

test("alice sends to bob through the relay's onion service; bob reads it as verified, and keeps it", async () => {
  const stamp = Date.now().toString(36);
  let bobsAddress;
  let bobsPhrase;
  let bobsToken;
  const aliceTree = freshUserTree("alice");
  const bobTree = freshUserTree("bob");
  try {
    // Both windows stay open: the keys live only in each page's memory once unlocked.
    await withUserApp(bobTree, (bobApp) =>
      withUserApp(aliceTree, async (aliceApp) => {
        placeSideBySide(display.display);
        const { address: bob, phrase } = await onboard(bobApp, "bob" + stamp);
        [bobsAddress, bobsPhrase] = [bob, phrase];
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
        const [lastBefore] = relayRows("ORDER BY id DESC LIMIT 1");
        await aliceApp.execute(WATCH_SEND);
        await aliceApp.click("button.primary");
        await aliceApp.waitFor(
          "return [...document.querySelectorAll('.status-line')].some((e) => e.textContent === \"solving the relay's proof-of-work…\")",
          THROUGH_TOR_MS,
        );
        await aliceApp.screenshot("mailbox-compose-solving-pow");
        await aliceApp.waitFor("return !!document.querySelector('.badge, .status-line.err')", THROUGH_TOR_MS);
        await aliceApp.screenshot("mailbox-compose-sent");
        const delivered = relayRows(`WHERE id > ${lastBefore?.id ?? 0}`);
        assert.equal(delivered.length, 1, "one blob is waiting at the relay");
        bobsToken = delivered[0].token;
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

    assert.deepEqual(relayRows(`WHERE token = '${bobsToken}'`), [], "the relay deleted what bob's device keeps");
    // The web view's processes may still be writing or tidying its storage as they end.
    await processesEnded(bobTree);
    assert.notDeepEqual(indexedDbFiles(bobTree), [], "the web view keeps the mail store on disk");
    // The scan does find what the web view keeps in the clear: the vault's address in local storage.
    assert.notDeepEqual(filesHolding(bobTree, bobsAddress), []);
    for (const text of ["Across the onion", "this went through Tor"]) {
      assert.deepEqual(filesHolding(bobTree, text), [], `no file of bob's holds ${JSON.stringify(text)}`);
    }

    await withUserApp(bobTree, async (bobApp) => {
      await waitForHeading(bobApp, "Unlock your keys");
      await bobApp.type("input[placeholder='twelve words separated by spaces']", bobsPhrase);
      await bobApp.click("button.primary");
      await bobApp.waitFor("return [...document.querySelectorAll('.msg-subject')].some((e) => e.textContent === 'Across the onion')", 30000);
      assert.equal(await bobApp.execute("return document.querySelector('.msg-row .badge').textContent"), "verified");
      await bobApp.screenshot("mailbox-inbox-after-restart");

      await clickButton(bobApp, "status");
      await waitForHeading(bobApp, "Keys & directory status");
      await clickButton(bobApp, "Start over (dev only — clears local vault)");
      await waitForHeading(bobApp, "Claim an address");
    });
    await processesEnded(bobTree);
    assert.deepEqual(
      indexedDbFiles(bobTree).filter((file) => file.endsWith(".sqlite3")),
      [],
      "start over leaves no mail database",
    );
  } finally {
    await removeUserTree(aliceTree);
    await removeUserTree(bobTree);
  }
});
