// The binding check of directory entries next to the bare lookup with its inclusion check, over
// HTTPS to the reference directory on loopback, in one run: mail checks whose session is pinned at
// the current head, mail checks pinned at an older head (the first check fetches a consistency
// proof, the rest ride the moved pin), and checks that each start pinned at the older head.
// Usage: node bench/transparency/transparency.bench.mjs (HUSHBOX_BUILD_DIR names the build).
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { buildDir, repoRoot, withDeadline } from "../../tests/e2e/harness.mjs";
import { recordFigure } from "../figures.mjs";

const mailDomain = "hushbox.test";
const bundleDir = join(buildDir, "bench-transparency");
execFileSync("npx", ["vite", "build", "--config", "bench/transparency/lookups.vite.config.ts", "--outDir", bundleDir, "--logLevel", "warn"], {
  cwd: join(repoRoot, "frontend"),
  stdio: "inherit",
});

const workDir = mkdtempSync(join(tmpdir(), "hushbox-bench-kt-"));
const certs = join(workDir, "certs");
execFileSync(join(repoRoot, "tools/devstack/make-certs.sh"), [certs], { stdio: "ignore" });
const signingKey = join(certs, "directory-signing.pem");
execFileSync("openssl", ["genpkey", "-algorithm", "ed25519", "-out", signingKey]);
const directoryKey = execFileSync("openssl", ["pkey", "-in", signingKey, "-pubout", "-outform", "DER"]).subarray(-32).toString("hex");

// Registration limits lifted so that the tree can be filled at once; the head is not signed
// again during the run, so the measured rounds all see one tree.
const readyFile = join(workDir, "directory.port");
const directory = spawn(
  join(buildDir, "services", "hushbox-directory"),
  [
    ...["--data-dir", join(workDir, "data"), "--mail-domain", mailDomain, "--batch-interval-ms", "20"],
    ...["--tls-cert", join(certs, "server.crt"), "--tls-key", join(certs, "server.key"), "--signing-key", signingKey],
    ...["--registrations-per-minute", "100000", "--ordinary-registrations-per-minute", "100000", "--head-refresh-seconds", "3600"],
    ...["--ready-file", readyFile],
  ],
  { stdio: ["ignore", "ignore", "inherit"] },
);
const directoryExited = new Promise((done) => directory.once("exit", done));

let figures;
try {
  for (let waited = 0; !existsSync(readyFile); waited += 20) {
    if (directory.exitCode !== null || waited > 10000) throw new Error("hushbox-directory did not start");
    await sleep(20);
  }
  const baseUrl = `https://127.0.0.1:${readFileSync(readyFile, "utf8").split("\n")[0].trim()}`;
  const lookups = spawn(process.execPath, [join(bundleDir, "lookups.mjs")], {
    env: {
      ...process.env,
      NODE_EXTRA_CA_CERTS: join(certs, "ca.crt"),
      HUSHBOX_BENCH_DIRECTORY: baseUrl,
      HUSHBOX_BENCH_DIRECTORY_KEY: directoryKey,
      HUSHBOX_BENCH_MAIL_DOMAIN: mailDomain,
    },
    stdio: ["ignore", "pipe", "inherit"],
  });
  try {
    figures = await withDeadline(
      new Promise((done, fail) => {
        let text = "";
        lookups.stdout.on("data", (chunk) => {
          text += chunk;
          const line = text.split("\n").find((l) => l.startsWith("bench:"));
          if (line) done(JSON.parse(line.slice("bench:".length)));
        });
        lookups.on("exit", (code) => fail(new Error(`the lookups exited with ${code} before reporting`)));
      }),
      300000,
      "the directory lookups",
    );
  } finally {
    lookups.kill("SIGKILL");
  }
} finally {
  if (directory.exitCode === null) directory.kill("SIGTERM");
  await directoryExited;
  rmSync(workDir, { recursive: true, force: true });
}
if (figures.error) throw new Error(figures.error);

const ms = (value) => value.toFixed(3);
const baseline = "fetchDirectoryEntry + verifyEntryProof";
console.log(
  `${figures.entries} entries (older pin at ${figures.olderTreeSize}); median over ${figures.rounds} rounds taking turns ` +
    `of the mean of ${figures.lookupsPerRound} lookups; one round of the binding check is one mail check's session`,
);
console.log(`| case | checkDirectoryEntry (ms) | ${baseline} (ms) | ratio |`);
console.log("|---|---:|---:|---:|");
for (const [name, value] of [
  ["head not moved", figures.headNotMovedMs],
  ["consistency proof fetched once per mail check", figures.headMovedMs],
  ["consistency proof fetched by every check", figures.everyCheckFetchesMs],
]) {
  console.log(`| ${name} | ${ms(value)} | ${ms(figures.baselineMs)} | ${(value / figures.baselineMs).toFixed(3)} |`);
  recordFigure(`directory entry check, ${name}`, value, baseline, figures.baselineMs, "ms");
}
