// Day keys' costs in a real WebKitGTK web view, against the reference directory, witness and
// relay on loopback (see loopback_page.mjs): a mail check polling the 10 mailboxes of an
// identity's day keys in one batch next to an older identity's check through the single poll, and
// a send with the day key's fetch and check next to a send to an older identity's logged key.
// Usage: node bench/mail/day_keys.bench.mjs (HUSHBOX_BUILD_DIR names the build).
import { recordFigure } from "../figures.mjs";
import { runLoopbackPage } from "./loopback_page.mjs";

const { batchPoll, send } = await runLoopbackPage("bench/dayKeys/vite.config.ts", "bench-day-keys", "the day keys benchmark");
const ms = (value) => value.toFixed(1);

console.log(
  `mail check: ${batchPoll.fresh} new messages opened, labelled and kept in memory; median of ${batchPoll.rounds} rounds ` +
    `taking turns; loopback HTTP(S) from the page, no Tor; median ratio of each round: ${batchPoll.roundRatio.toFixed(3)}`,
);
console.log(`| mail check (ms) | ${batchPoll.mailboxes} mailboxes, one batch | 1 mailbox, single poll | ratio |`);
console.log("|---|---:|---:|---:|");
console.log(`| poll, open, label, keep, delete | ${ms(batchPoll.batchMs)} | ${ms(batchPoll.singleMs)} | ${(batchPoll.batchMs / batchPoll.singleMs).toFixed(3)} |`);
recordFigure(
  `mail check, ${batchPoll.mailboxes} day-key mailboxes in one batch`,
  batchPoll.batchMs,
  "one mailbox through the single poll",
  batchPoll.singleMs,
  "ms",
);

console.log(
  `send: median of ${send.rounds} rounds taking turns, one sender and trust session; ` +
    `median ratio of each round: ${send.roundRatio.toFixed(3)}`,
);
console.log("| send (ms) | to a day key | to the logged key | ratio |");
console.log("|---|---:|---:|---:|");
for (const [name, key] of [
  ["whole send", "totalMs"],
  ["of which: before the proof of work", "beforeProofOfWorkMs"],
]) {
  console.log(`| ${name} | ${ms(send.dayKey[key])} | ${ms(send.loggedKey[key])} | ${(send.dayKey[key] / send.loggedKey[key]).toFixed(3)} |`);
}
recordFigure("send with the day key's fetch and check", send.dayKey.totalMs, "a send to the logged key", send.loggedKey.totalMs, "ms");
