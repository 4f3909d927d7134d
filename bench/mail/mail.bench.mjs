// A mail check with the device's encrypted mail store next to the same check keeping its mail in
// memory, in a real WebKitGTK web view, against the reference directory (HTTPS, a fresh signing
// key, a witness that cosigns its heads) and relay that this run starts on loopback; the page
// reaches both with the web view's own fetch, not through Tor.
// Usage: node bench/mail/mail.bench.mjs (HUSHBOX_BUILD_DIR names the build).
import { recordFigure } from "../figures.mjs";
import { runLoopbackPage } from "./loopback_page.mjs";

const figures = await runLoopbackPage("bench/mail/vite.config.ts", "bench-mail", "the mail check benchmark");

const { store, memory } = figures;
const ms = (value) => value.toFixed(1);
console.log(
  `${figures.stored} stored messages plus ${figures.fresh} new ones; median of ${figures.rounds} rounds taking turns; ` +
    `loopback HTTP(S) from the page, no Tor; median ratio of each round: ${figures.roundRatio.toFixed(3)}`,
);
console.log("| step (ms) | encrypted store | in memory |");
console.log("|---|---:|---:|");
for (const [name, key] of [
  ["check and listing", "totalMs"],
  ["of which: which are kept (kept)", "keptMs"],
  ["of which: keep the new page", "keepMs"],
  ["of which: the listing", "listMs"],
]) {
  console.log(`| ${name} | ${ms(store[key])} | ${ms(memory[key])} |`);
}
console.log(`ratio: ${(store.totalMs / memory.totalMs).toFixed(3)}`);
recordFigure(
  `mail check, ${figures.stored} stored + ${figures.fresh} new, with the encrypted store`,
  store.totalMs,
  "the same check kept in memory",
  memory.totalMs,
  "ms",
);
