// The local deployment without its witness, in the real window through Tor: a user who publishes
// while the witness is away is shown that the directory waits for it, and gets the mailbox once it
// is back; meanwhile mail between users published before works against the last witnessed head.
//
//   HUSHBOX_DEVSTACK_STATE  the started local deployment (its witness is paused meanwhile)
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { pauseService } from "./devstack.mjs";
import { freshUserTree, removeUserTree, startDisplay, withApp } from "./harness.mjs";
import {
  checkMail,
  mailboxShown,
  onboard,
  placeSideBySide,
  sendMail,
  startOnboarding,
  THROUGH_TOR_MS,
} from "./mailbox_steps.mjs";

const state = process.env.HUSHBOX_DEVSTACK_STATE;
const AWAITING_WITNESS = "waiting for the witness";

let display;
before(async () => {
  display = await startDisplay();
});
after(() => display.stop());

const withUserApp = (user, run) => withApp({ display: display.display, user }, run);

const statusLine = (app) =>
  app.execute("const l = document.querySelector('.status-line'); return l && { text: l.textContent, cls: l.className }");

test("with the witness away, publishing waits for it and completes once it is back; known recipients still get mail", async () => {
  const stamp = Date.now().toString(36);
  const aliceTree = freshUserTree("alice");
  const bobTree = freshUserTree("bob");
  const carolTree = freshUserTree("carol");
  let resumeWitness = null;
  try {
    await withUserApp(carolTree, (carolApp) =>
      withUserApp(bobTree, (bobApp) =>
        withUserApp(aliceTree, async (aliceApp) => {
          placeSideBySide(display.display);
          const { address: bob } = await onboard(bobApp, "bob" + stamp);
          const { address: alice } = await onboard(aliceApp, "alice" + stamp);

          resumeWitness = await pauseService(state, "witness");
          const { address: carol } = await startOnboarding(carolApp, "carol" + stamp);
          // The directory answers once it has given up waiting for the cosignature; a publication that
          // ended instead (its error, or the mailbox) ends the wait too, and fails the check below.
          await carolApp.waitFor(
            "return document.querySelector('.status-line')?.textContent !== 'publishing…'",
            THROUGH_TOR_MS,
          );
          assert.deepEqual(await statusLine(carolApp), { text: AWAITING_WITNESS, cls: "status-line" });
          await carolApp.screenshot("witness-outage-publish-waiting");

          // Carol's entry is in the log but under no witnessed head: lookups answer on the last one.
          assert.equal(await sendMail(aliceApp, bob, "Witness away", "Still sealed to your key."), "sealed and delivered to " + bob);
          assert.deepEqual(await checkMail(bobApp), [{ sender: alice, subject: "Witness away", badge: "verified" }]);
          assert.deepEqual(await statusLine(carolApp), { text: AWAITING_WITNESS, cls: "status-line" });

          const resume = resumeWitness;
          resumeWitness = null;
          await resume();
          const resumedAt = Date.now();
          await mailboxShown(carolApp);
          console.log(`witness back → carol's mailbox shown: ${Date.now() - resumedAt} ms`);
          assert.equal(await sendMail(bobApp, carol, "Witness back", "Now you can be found."), "sealed and delivered to " + carol);
        }),
      ),
    );
  } finally {
    // The suites after this one find the deployment whole.
    await resumeWitness?.();
    await removeUserTree(aliceTree);
    await removeUserTree(bobTree);
    await removeUserTree(carolTree);
  }
});
