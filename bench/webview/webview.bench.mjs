// In-page benchmarks in a real WebKitGTK web view: opening the vault next to the bare key
// derivation, and the proof of work three ways (awaited Web Crypto as the baseline).
import { execFileSync, spawn } from "node:child_process";
import { join } from "node:path";
import { buildDir, freshUserTree, removeUserTree, repoRoot, startDisplay } from "../../tests/e2e/harness.mjs";
import { recordFigure } from "../figures.mjs";
import { pageFigures } from "../page_report.mjs";

const page = join(buildDir, "bench-page");
execFileSync("npx", ["vite", "build", "--config", "bench/vite.config.ts", "--outDir", page, "--logLevel", "warn"], {
  cwd: join(repoRoot, "frontend"),
  stdio: "inherit",
});

const display = await startDisplay();
const user = freshUserTree("bench-webview");
const env = { ...process.env, ...user, DISPLAY: display.display, NO_AT_BRIDGE: "1" };
const view = spawn(join(buildDir, "bench", "bare_webview"), [`file://${join(page, "index.html")}`], {
  env,
  stdio: ["ignore", "pipe", "inherit"],
});
let figures;
try {
  figures = await pageFigures(view, "the in-page benchmarks");
} finally {
  view.kill("SIGKILL");
  display.stop();
  await removeUserTree(user);
}
if (figures.error) throw new Error(figures.error);

const { vault, pow } = figures;
const ms = (value) => value.toFixed(1);
console.log("vault, median of 7 rounds taking turns");
console.log("| figure | openVault | bare PBKDF2-SHA-256 600,000 | ratio |");
console.log("|---|---:|---:|---:|");
console.log(`| time (ms) | ${ms(vault.openVaultMs)} | ${ms(vault.bareDerivationMs)} | ${(vault.openVaultMs / vault.bareDerivationMs).toFixed(3)} |`);
console.log("");
console.log(`proof of work, difficulty 16, median of 20 fixed inputs; nonces agree: ${pow.noncesAgree}`);
console.log("| solver | median (ms) | speed-up over awaited Web Crypto |");
console.log("|---|---:|---:|");
for (const name of ["awaited", "blocking", "worker"]) {
  console.log(`| ${name} | ${ms(pow[name].medianMs)} | ${(pow.awaited.medianMs / pow[name].medianMs).toFixed(1)}× |`);
}
recordFigure("vault opening (openVault)", vault.openVaultMs, "bare PBKDF2-SHA-256 600,000", vault.bareDerivationMs, "ms");
for (const name of ["blocking", "worker"]) {
  recordFigure(`proof of work, ${name} solver`, pow[name].medianMs, "awaited Web Crypto", pow.awaited.medianMs, "ms");
}
