// Memory over an hour-equivalent of use: one identity on the local deployment checks its mail 100
// times through Tor and sends itself a message before every fifth check (20 sends), all driven
// through WebDriver in the real window. The PSS of the application's processes (the app, its web
// and network processes, its tor) is sampled after every ten checks; the figure compares the end
// (80 to 100 checks) with the middle (40 to 60), so a leak per check shows as growth.
// Needs the started local deployment: HUSHBOX_DEVSTACK_STATE names its state folder.
import { join } from "node:path";
import { readFileSync } from "node:fs";
import { freshUserTree, processesOf, removeUserTree, startDisplay, withApp } from "../../tests/e2e/harness.mjs";
import { checkMail, onboard, sendMail } from "../../tests/e2e/mailbox_steps.mjs";
import { recordFigure } from "../figures.mjs";
import { memoryOfKb } from "../process_memory.mjs";

const checks = 100;
const sendEvery = 5;
const sampleEvery = 10;
const state = process.env.HUSHBOX_DEVSTACK_STATE;
if (!state) throw new Error("HUSHBOX_DEVSTACK_STATE must name the started local deployment");

// The WebDriver server is the benchmark's, not the application's.
const applicationPss = (user) =>
  memoryOfKb(processesOf(user).filter((pid) => readComm(pid) !== "WebKitWebDrive")).pss / 1024;

function readComm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
}

const display = await startDisplay();
const user = freshUserTree("bench-long-use");
const samples = [];
try {
  await withApp(
    { display: display.display, user, env: { HUSHBOX_TEST_TORRC: join(state, "testnet", "client.torrc") } },
    async (app) => {
      const { address } = await onboard(app, "longuse" + Date.now().toString(36));
      samples.push({ checks: 0, sends: 0, pss: applicationPss(user) });
      let sends = 0;
      let listed = [];
      for (let check = 1; check <= checks; check++) {
        if ((check - 1) % sendEvery === 0) {
          const outcome = await sendMail(app, address, `Note ${sends + 1}`, `Kept for the memory benchmark, ${sends + 1}.`);
          if (outcome !== "sealed and delivered to " + address) throw new Error(`send ${sends + 1}: ${outcome}`);
          sends++;
        }
        listed = await checkMail(app);
        if (check % sampleEvery === 0) samples.push({ checks: check, sends, pss: applicationPss(user) });
      }
      if (listed.length !== sends) throw new Error(`the inbox lists ${listed.length} messages after ${sends} sends`);
    },
  );
} finally {
  await removeUserTree(user);
  display.stop();
}

console.log("PSS of the application's processes over 100 mail checks and 20 sends");
console.log("| mail checks | sends | PSS (MB) |");
console.log("|---:|---:|---:|");
for (const sample of samples) console.log(`| ${sample.checks} | ${sample.sends} | ${sample.pss.toFixed(1)} |`);
// Means of three samples on each side, since the heap's collections move any one sample by a few MB.
const meanPss = (from, to) => {
  const chosen = samples.filter((sample) => sample.checks >= from && sample.checks <= to);
  return chosen.reduce((sum, sample) => sum + sample.pss, 0) / chosen.length;
};
recordFigure("PSS after 100 mail checks and 20 sends", meanPss(80, 100), "after 40 to 60 checks", meanPss(40, 60), "MB");
