// Key transparency in the real window against a hostile key directory. A stand-in holding the
// local deployment's own signing key, and its witness's, takes the directory's onion port, so the
// applications reach it through the private Tor network exactly as they reach the real one; it
// answers honestly until the test makes it lie, and its witness cosigns whatever it shows.
//
//   HUSHBOX_DEVSTACK_STATE  the started local deployment (its directory is paused meanwhile)
import assert from "node:assert/strict";
import { generateKeyPairSync } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { deploymentSettings, pauseService } from "./devstack.mjs";
import { freshUserTree, processesOf, removeUserTree, startDisplay, withApp } from "./harness.mjs";
import { bannerTitles, checkMail, clickButton, onboard, placeSideBySide, sendMail, THROUGH_TOR_MS, waitForHeading } from "./mailbox_steps.mjs";
import { ownerSigned, startHostileDirectory } from "./support/hostile_directory.mjs";

const state = process.env.HUSHBOX_DEVSTACK_STATE;
const settings = deploymentSettings(state);
const TWO_HISTORIES = "directory showed two histories.";
const REPLACED = "your directory entry holds other keys.";

let display;
let directory;
let resumeDirectory;
before(async () => {
  display = await startDisplay();
  resumeDirectory = await pauseService(state, "directory");
  directory = await startHostileDirectory({
    port: Number(settings.DIRECTORY_ONION_PORT),
    signingKeyPem: readFileSync(join(state, "directory-signing.pem"), "utf8"),
    mailDomain: settings.MAIL_DOMAIN,
    witnesses: [{ name: settings.WITNESS_NAME, signingKeyPem: readFileSync(join(state, "witness-signing.pem"), "utf8") }],
  });
});
after(async () => {
  await directory?.close();
  await resumeDirectory?.();
  display?.stop();
});

const withUserApp = (user, run) => withApp({ display: display.display, user }, run);

const rawPublicKey = (publicKey) => Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url").toString("hex");

/** An entry with fresh keys that no user of the test holds, signed by its own (stranger's) key. */
const strangerEntry = (address) => {
  const signing = generateKeyPairSync("ed25519");
  const entry = {
    address,
    signingPublicKey: rawPublicKey(signing.publicKey),
    ratchetPublicKey: rawPublicKey(generateKeyPairSync("x25519").publicKey),
    ratchetEpoch: 0,
  };
  return ownerSigned(entry, signing.privateKey);
};

const onionServiceTor = () => Number(readFileSync(join(state, "testnet", "onion", "tor.pid"), "utf8"));

const keyRowText = (app, label) =>
  app.execute("return [...document.querySelectorAll('.key-row')].find((r) => r.firstChild.firstChild.textContent === arguments[0])?.textContent ?? null", [label]);

test("two users shown forked views of the directory detect it from one message", async () => {
  const stamp = Date.now().toString(36);
  const aliceTree = freshUserTree("alice");
  const bobTree = freshUserTree("bob");
  const domain = "@" + settings.MAIL_DOMAIN;
  try {
    await withUserApp(bobTree, (bobApp) =>
      withUserApp(aliceTree, async (aliceApp) => {
        placeSideBySide(display.display);
        const { address: bob } = await onboard(bobApp, "bob" + stamp);
        const { address: alice } = await onboard(aliceApp, "alice" + stamp);

        // From here on alice is shown one history and bob another; each extends what both saw.
        directory.forkView("alice-view");
        directory.forkView("bob-view");
        directory.appendEntry(strangerEntry("left" + stamp + domain), "alice-view");
        directory.appendEntry(strangerEntry("right" + stamp + domain), "bob-view");
        directory.show("alice-view");
        assert.deepEqual(await checkMail(aliceApp), []);
        directory.show("bob-view");
        assert.deepEqual(await checkMail(bobApp), []);
        assert.deepEqual(await bannerTitles(bobApp), [], "each view alone is a consistent history");

        directory.show("alice-view");
        assert.equal(await sendMail(aliceApp, bob, "Forked", "Which log do you see?"), "sealed and delivered to " + bob);

        directory.show("bob-view");
        const seenBefore = directory.connections.length;
        const rows = await checkMail(bobApp);
        assert.equal(rows.length, 1);
        assert.equal(rows[0].sender, alice);
        assert.notEqual(rows[0].badge, "verified");
        await bobApp.waitFor(`return [...document.querySelectorAll('.spoofing-banner strong')].some((e) => e.textContent === ${JSON.stringify(TWO_HISTORIES)})`, 10000);
        assert.deepEqual(await bannerTitles(bobApp), [TWO_HISTORIES]);

        // The check's directory requests reached the directory only from the onion service's tor:
        // none left bob's application any other way.
        const during = directory.connections.slice(seenBefore);
        assert.ok(during.length > 0, "the mail check asked the directory");
        const bobsProcesses = new Set(processesOf(bobTree));
        assert.deepEqual(
          during.filter((c) => c.ownerPid !== onionServiceTor()).map((c) => ({ ...c, bobs: bobsProcesses.has(c.ownerPid) })),
          [],
        );

        await clickButton(bobApp, "status");
        await waitForHeading(bobApp, "Keys & directory status");
        assert.match(await keyRowText(bobApp, "Fork evidence"), /^Fork evidencetwo signed heads of size \d+root [0-9a-f]{16}…root [0-9a-f]{16}…$/);
        await bobApp.screenshot("transparency-fork-evidence");

        const refusal = await sendMail(bobApp, alice, "Reply", "Which one?");
        assert.equal(refusal, "recipient's key directory proof failed verification -- refusing to send: directory showed two histories");
        await bobApp.screenshot("transparency-send-refused");
      }),
    );
  } finally {
    await removeUserTree(aliceTree);
    await removeUserTree(bobTree);
  }
});

test("a replaced own entry raises the banner at the first check after it; an honest directory raises none", async () => {
  const carolTree = freshUserTree("carol");
  directory.show("main");
  try {
    const { address: carol, phrase } = await withUserApp(carolTree, async (app) => {
      const identity = await onboard(app, "carol" + Date.now().toString(36));
      await clickButton(app, "status");
      await app.waitFor("return [...document.querySelectorAll('.fp')].some((e) => e.textContent === 'proof verified locally')", THROUGH_TOR_MS);
      assert.deepEqual(await bannerTitles(app), []);
      return identity;
    });

    directory.appendEntry(strangerEntry(carol), "main");
    await withUserApp(carolTree, async (app) => {
      await waitForHeading(app, "Unlock your keys");
      await app.type("input[placeholder='twelve words separated by spaces']", phrase);
      await app.click("button.primary");
      await app.waitFor(`return [...document.querySelectorAll('.spoofing-banner strong')].some((e) => e.textContent === ${JSON.stringify(REPLACED)})`, THROUGH_TOR_MS);
      assert.deepEqual(await bannerTitles(app), [REPLACED]);
      await app.screenshot("transparency-replaced-entry");
    });
  } finally {
    await removeUserTree(carolTree);
  }
});
