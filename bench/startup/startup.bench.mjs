// Start-up time (exec to the start page's load-finished) and peak memory of the whole process tree,
// for the application next to a bare WebKitGTK window loading the same page from a file.
import { spawn } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { appBinary, buildDir, freshUserTree, removeUserTree, startDisplay, withDeadline } from "../../tests/e2e/harness.mjs";
import { recordFigure } from "../figures.mjs";
import { memoryOfKb, processTree } from "../process_memory.mjs";

const rounds = Number(process.env.BENCH_ROUNDS ?? 9);
const sampleMs = 3000;

async function measure(command, args, env) {
  const start = process.hrtime.bigint();
  const child = spawn(command, args, { env, stdio: ["ignore", "pipe", "ignore"], detached: true });
  const loadedMs = await withDeadline(
    new Promise((done, fail) => {
      let text = "";
      child.stdout.on("data", (chunk) => {
        text += chunk;
        if (text.includes("load-finished")) done(Number(process.hrtime.bigint() - start) / 1e6);
      });
      child.on("exit", (code) => fail(new Error(`${command} exited with ${code} before loading`)));
    }),
    30000,
    `loading ${command}`,
  );
  let peak = { rss: 0, pss: 0 };
  for (let waited = 0; waited < sampleMs; waited += 100) {
    const now = memoryOfKb(processTree(child.pid));
    peak = { rss: Math.max(peak.rss, now.rss), pss: Math.max(peak.pss, now.pss) };
    await sleep(100);
  }
  process.kill(-child.pid, "SIGKILL");
  await new Promise((done) => (child.exitCode !== null ? done() : child.once("exit", done)));
  return { loadedMs, ...peak };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const display = await startDisplay();
const page = mkdtempSync(join(tmpdir(), "hushbox-bench-page-"));
cpSync(join(buildDir, "frontend-dist"), page, { recursive: true });
const index = join(page, "index.html");
writeFileSync(index, readFileSync(index, "utf8").replaceAll('="/', '="./'));

const results = { app: [], bare: [] };
try {
  for (let round = 0; round < rounds; round++) {
    for (const variant of ["app", "bare"]) {
      const user = freshUserTree(`bench-${variant}`);
      const env = { ...process.env, ...user, DISPLAY: display.display, NO_AT_BRIDGE: "1", HUSHBOX_TEST_REPORT_LOAD: "1" };
      const [command, args] =
        variant === "app" ? [appBinary, []] : [join(buildDir, "bench", "bare_webview"), [`file://${index}`]];
      results[variant].push(await measure(command, args, env));
      await removeUserTree(user);
    }
  }
} finally {
  display.stop();
}

const rows = [
  ["start-up, exec to load-finished", "loadedMs", 1, "ms"],
  ["peak RSS, process tree", "rss", 1024, "MB"],
  ["peak PSS, process tree", "pss", 1024, "MB"],
];
console.log(`start-up and memory, median of ${rounds} rounds each`);
console.log("| figure | hushbox | bare WebKitGTK window | ratio |");
console.log("|---|---:|---:|---:|");
for (const [label, key, divisor, unit] of rows) {
  const app = median(results.app.map((r) => r[key])) / divisor;
  const bare = median(results.bare.map((r) => r[key])) / divisor;
  console.log(`| ${label} (${unit}) | ${app.toFixed(1)} | ${bare.toFixed(1)} | ${(app / bare).toFixed(3)} |`);
  recordFigure(label, app, "bare WebKitGTK window", bare, unit);
}
