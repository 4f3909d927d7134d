// An identity brought back from its twelve words on a second device, in the real window through
// the private Tor network: mail sent after the restore is sealed to the new device's day keys and
// read there; the old device, unlocked again, can no longer publish day keys of its generation, and a sender who
// has seen the new generation refuses a directory that hands out the old one again.
//
//   HUSHBOX_DEVSTACK_STATE  the started local deployment (its directory is paused once meanwhile)
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { pauseService } from "./devstack.mjs";
import { freshUserTree, removeUserTree, startDisplay, withApp } from "./harness.mjs";
import {
  checkMail,
  clickButton,
  mailboxShown,
  onboard,
  placeSideBySide,
  sendMail,
  THROUGH_TOR_MS,
  unlock,
  waitForHeading,
} from "./mailbox_steps.mjs";

const state = process.env.HUSHBOX_DEVSTACK_STATE;
const directoryDatabase = join(state, "directory", "directory.sqlite3");
const OLD_GENERATION_REFUSED = "day keys not published: generation must be the address's highest generation or the one after it";
const REPLACED_GENERATION = "recipient's day key is from a device they have replaced";

let display;
before(async () => {
  display = await startDisplay();
});
after(() => display.stop());

const withUserApp = (user, run) => withApp({ display: display.display, user }, run);

// The addresses here are the test's own (letters and digits), so they go into the statements as they are.
const sql = (statement) => execFileSync("sqlite3", ["-json", directoryDatabase, statement], { encoding: "utf8" });
const dayKeyRows = (address) =>
  JSON.parse(sql(`SELECT day, generation, ratchet_public_key, signature FROM day_keys WHERE address = '${address}' ORDER BY day`) || "[]");

// What a lying directory would do: serve the replaced device's keys again.
function putBackDayKeys(address, rows) {
  const values = rows.map((row) => `('${address}', ${row.day}, ${row.generation}, '${row.ratchet_public_key}', '${row.signature}')`);
  sql(`BEGIN; DELETE FROM day_keys WHERE address = '${address}';
       INSERT INTO day_keys (address, day, generation, ratchet_public_key, signature) VALUES ${values.join(", ")}; COMMIT;`);
}

const errorLine = (app) => app.execute("return document.querySelector('.status-line.err')?.textContent ?? null");

async function restoreFromWords(app, address, phrase) {
  await waitForHeading(app, "Claim an address");
  await clickButton(app, "Restore from recovery words");
  await waitForHeading(app, "Restore from recovery words");
  // The field takes the local part; the deployment's domain stands beside it.
  await app.type("input[aria-label=Address]", address.split("@")[0]);
  await app.type("input[aria-label='Recovery words']", phrase);
  await clickButton(app, "Restore");
  await mailboxShown(app);
}

test("alice restores her identity on a second device; mail follows the new day keys, and the old generation is shut out", async () => {
  const stamp = Date.now().toString(36);
  const oldDeviceTree = freshUserTree("alice-old");
  const newDeviceTree = freshUserTree("alice-new");
  const bobTree = freshUserTree("bob");
  let resumeDirectory = null;
  try {
    await withUserApp(bobTree, async (bobApp) => {
      const { address: bob } = await onboard(bobApp, "bob" + stamp);
      const { address: alice, phrase } = await withUserApp(oldDeviceTree, async (oldDevice) => {
        placeSideBySide(display.display);
        const identity = await onboard(oldDevice, "alice" + stamp);
        assert.equal(await sendMail(bobApp, identity.address, "Before", "To your first device."), "sealed and delivered to " + identity.address);
        assert.deepEqual(await checkMail(oldDevice), [{ sender: bob, subject: "Before", badge: "verified" }]);
        return identity;
      });
      const firstGeneration = dayKeyRows(alice);
      assert.ok(firstGeneration.length >= 30 && firstGeneration.every((row) => row.generation === 0));

      await withUserApp(newDeviceTree, async (newDevice) => {
        placeSideBySide(display.display);
        await restoreFromWords(newDevice, alice, phrase);
        assert.ok(dayKeyRows(alice).every((row) => row.generation === 1));
        assert.equal(await sendMail(bobApp, alice, "After", "To your new device."), "sealed and delivered to " + alice);
        assert.deepEqual(await checkMail(newDevice), [{ sender: bob, subject: "After", badge: "verified" }]);
        assert.equal(await errorLine(newDevice), null);
      });

      // The old device, unlocked again, tops its day keys up: the directory refuses its generation,
      // and its mail check still succeeds.
      await withUserApp(oldDeviceTree, async (oldDevice) => {
        placeSideBySide(display.display);
        await unlock(oldDevice, phrase);
        assert.deepEqual(await checkMail(oldDevice), [{ sender: bob, subject: "Before", badge: "verified" }]);
        assert.equal(await errorLine(oldDevice), null);
        await clickButton(oldDevice, "status");
        await oldDevice.waitFor(
          `return document.querySelector('.status-line.err')?.textContent === ${JSON.stringify(OLD_GENERATION_REFUSED)}`,
          THROUGH_TOR_MS,
        );
        await oldDevice.screenshot("restore-old-device-shut-out");
      });

      resumeDirectory = await pauseService(state, "directory");
      putBackDayKeys(alice, firstGeneration);
      const resume = resumeDirectory;
      resumeDirectory = null;
      await resume();
      assert.equal(await sendMail(bobApp, alice, "Lied to", "Never sealed."), REPLACED_GENERATION);
    });
  } finally {
    await resumeDirectory?.();
    await removeUserTree(oldDeviceTree);
    await removeUserTree(newDeviceTree);
    await removeUserTree(bobTree);
  }
});
