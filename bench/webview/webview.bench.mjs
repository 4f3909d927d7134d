// In-page benchmarks in a real WebKitGTK web view: opening the vault next to the bare key
// derivation, and the proof of work four ways (awaited Web Crypto as the baseline), beside the
// same search as a native loop over OpenSSL's SHA-256 (bench/pow), run just before and after the
// web view.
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

// The native loop's median solve time and its nonces (bench/pow/pow_native_bench.cpp).
const nativeLoop = () => JSON.parse(execFileSync(join(buildDir, "bench", "pow_native_bench"), { encoding: "utf8" }));

const nativeBefore = nativeLoop();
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
const nativeAfter = nativeLoop();

const { vault, pow } = figures;
const ms = (value) => value.toFixed(1);
console.log("vault, median of 7 rounds taking turns");
console.log("| figure | openVault | bare PBKDF2-SHA-256 600,000 | ratio |");
console.log("|---|---:|---:|---:|");
console.log(`| time (ms) | ${ms(vault.openVaultMs)} | ${ms(vault.bareDerivationMs)} | ${(vault.openVaultMs / vault.bareDerivationMs).toFixed(3)} |`);
console.log("");
const nativeMs = (nativeBefore.medianMs + nativeAfter.medianMs) / 2;
const nativeAgrees = [nativeBefore, nativeAfter].every((run) => run.nonces.every((nonce, i) => nonce === pow.awaited.nonces[i]));
console.log(`proof of work, difficulty 16, median of 20 fixed inputs; nonces agree: ${pow.noncesAgree && nativeAgrees}`);
console.log(`native loop (OpenSSL SHA-256): ${ms(nativeBefore.medianMs)} ms before the web view, ${ms(nativeAfter.medianMs)} ms after`);
console.log(`WebAssembly module in this web view: ${pow.wasmBuild ?? "none"}`);
console.log("| solver | median (ms) | speed-up over awaited Web Crypto | ratio to the native loop (goal ≤ 3× for the worker) |");
console.log("|---|---:|---:|---:|");
const solvers = { awaited: "awaited", blocking: "blocking (script)", wasm: "WebAssembly, on the page", worker: "worker (WebAssembly)" };
for (const [name, label] of Object.entries(solvers)) {
  const { medianMs } = pow[name];
  console.log(`| ${label} | ${ms(medianMs)} | ${(pow.awaited.medianMs / medianMs).toFixed(1)}× | ${(medianMs / nativeMs).toFixed(2)}× |`);
}
console.log(`| native loop | ${ms(nativeMs)} | ${(pow.awaited.medianMs / nativeMs).toFixed(1)}× | 1.00× |`);
if (!pow.noncesAgree || !nativeAgrees) throw new Error("the proof-of-work solvers disagree on a nonce");
recordFigure("vault opening (openVault)", vault.openVaultMs, "bare PBKDF2-SHA-256 600,000", vault.bareDerivationMs, "ms");
for (const name of ["blocking", "worker"]) {
  recordFigure(`proof of work, ${name} solver`, pow[name].medianMs, "awaited Web Crypto", pow.awaited.medianMs, "ms");
}
const native = "native loop, OpenSSL SHA-256";
recordFigure("proof of work, worker solver against native", pow.worker.medianMs, native, nativeMs, "ms");
recordFigure("proof of work, WebAssembly search on the page", pow.wasm.medianMs, native, nativeMs, "ms");
