// A mail check with the device's encrypted mail store next to the same check keeping its mail in
// memory, in a real WebKitGTK web view, against the reference directory (HTTPS, a fresh signing
// key) and relay that this run starts on loopback; the page reaches both with the web view's own
// fetch, not through Tor. Usage: node bench/mail/mail.bench.mjs (HUSHBOX_BUILD_DIR names the build).
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { buildDir, freshUserTree, removeUserTree, repoRoot, startDisplay } from "../../tests/e2e/harness.mjs";
import { recordFigure } from "../figures.mjs";
import { pageFigures } from "../page_report.mjs";

const mailDomain = "hushbox.test";
const workDir = mkdtempSync(join(tmpdir(), "hushbox-bench-mail-"));
const certs = join(workDir, "certs");
execFileSync(join(repoRoot, "tools/devstack/make-certs.sh"), [certs], { stdio: "ignore" });
const signingKey = join(certs, "directory-signing.pem");
execFileSync("openssl", ["genpkey", "-algorithm", "ed25519", "-out", signingKey]);
const directoryKey = execFileSync("openssl", ["pkey", "-in", signingKey, "-pubout", "-outform", "DER"]).subarray(-32).toString("hex");

const services = [];

// Starts a service on a free port and gives its port once its ready file is written.
async function startService(name, args) {
  const readyFile = join(workDir, `${name}.port`);
  const child = spawn(join(buildDir, "services", name), [...args, "--ready-file", readyFile], { stdio: ["ignore", "ignore", "inherit"] });
  services.push({ child, exited: new Promise((done) => child.once("exit", done)) });
  for (let waited = 0; !existsSync(readyFile); waited += 20) {
    if (child.exitCode !== null || waited > 10000) throw new Error(`${name} did not start`);
    await sleep(20);
  }
  return readFileSync(readyFile, "utf8").split("\n")[0].trim();
}

const display = await startDisplay();
const user = freshUserTree("bench-mail");
let figures;
try {
  // The head is not signed again during the run, so every measured check sees one tree; the
  // limits on registrations and deliveries are lifted for the set-up, which is not measured.
  const directoryPort = await startService("hushbox-directory", [
    ...["--data-dir", join(workDir, "directory"), "--mail-domain", mailDomain, "--batch-interval-ms", "20"],
    ...["--tls-cert", join(certs, "server.crt"), "--tls-key", join(certs, "server.key"), "--signing-key", signingKey],
    ...["--registrations-per-minute", "100000", "--ordinary-registrations-per-minute", "100000", "--head-refresh-seconds", "3600"],
  ]);
  const relayPort = await startService("hushbox-relay", [
    ...["--data-dir", join(workDir, "relay"), "--mailbox-deliveries-per-minute", "100000"],
  ]);

  const page = join(buildDir, "bench-mail");
  execFileSync("npx", ["vite", "build", "--config", "bench/mail/vite.config.ts", "--outDir", page, "--logLevel", "warn"], {
    cwd: join(repoRoot, "frontend"),
    stdio: "inherit",
    env: {
      ...process.env,
      VITE_MAIL_DOMAIN: mailDomain,
      VITE_DIRECTORY_BASE_URL: `https://127.0.0.1:${directoryPort}`,
      VITE_DIRECTORY_PUBLIC_KEY: directoryKey,
      VITE_RELAY_BASE_URL: `http://127.0.0.1:${relayPort}`,
    },
  });

  const view = spawn(join(buildDir, "bench", "mail_webview"), [`file://${join(page, "index.html")}`, join(certs, "server.crt")], {
    env: { ...process.env, ...user, DISPLAY: display.display, NO_AT_BRIDGE: "1", GTK_A11Y: "none" },
    stdio: ["ignore", "pipe", "inherit"],
  });
  try {
    figures = await pageFigures(view, "the mail check benchmark");
  } finally {
    view.kill("SIGKILL");
  }
} finally {
  for (const { child } of services) if (child.exitCode === null) child.kill("SIGTERM");
  await Promise.all(services.map(({ exited }) => exited));
  display.stop();
  await removeUserTree(user);
  rmSync(workDir, { recursive: true, force: true });
}
if (figures.error) throw new Error(figures.error);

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
