// The binding check of directory entries (the witness's cosignature verified too) next to the bare
// lookup with its inclusion check, over HTTPS to the reference directory on loopback, whose heads
// the reference witness cosigns, in one run: mail checks whose session is pinned at
// the current head, mail checks pinned at an older head (the first check fetches a consistency
// proof, the rest ride the moved pin), and checks that each start pinned at the older head; and the
// check next to the same check without the cosignature and owner's-signature verification, in a
// warm session (the same entries checked once before) and at first contact.
// Usage: node bench/transparency/transparency.bench.mjs (HUSHBOX_BUILD_DIR names the build).
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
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
// An Ed25519 key made with OpenSSL, and its raw public key in hexadecimal.
function makeSigningKey(file) {
  execFileSync("openssl", ["genpkey", "-algorithm", "ed25519", "-out", file]);
  return execFileSync("openssl", ["pkey", "-in", file, "-pubout", "-outform", "DER"]).subarray(-32).toString("hex");
}
const signingKey = join(certs, "directory-signing.pem");
const directoryKey = makeSigningKey(signingKey);
const witnessKey = join(certs, "witness-signing.pem");
const witnessPublicKey = makeSigningKey(witnessKey);
const witnessName = "witness.hushbox.test/bench";

async function waitForReadyFile(child, file, name) {
  for (let waited = 0; !existsSync(file); waited += 20) {
    if (child.exitCode !== null || waited > 10000) throw new Error(`${name} did not start`);
    await sleep(20);
  }
  return readFileSync(file, "utf8").split("\n")[0].trim();
}

// The witness reads the directory's tiles and the directory asks the witness to cosign, so the
// directory's port is taken from the system first and handed to both.
const directoryPort = await new Promise((done) => {
  const server = createServer().listen(0, "127.0.0.1", () => {
    const { port } = server.address();
    server.close(() => done(port));
  });
});
const witnessReadyFile = join(workDir, "witness.port");
const witness = spawn(
  join(buildDir, "services", "hushbox-witness"),
  [
    ...["--name", witnessName, "--signing-key", witnessKey, "--database", "sqlite:" + join(workDir, "witness.sqlite3")],
    ...["--log-origin", `${mailDomain}/directory`, "--log-public-key", directoryKey],
    ...["--log-url", `https://127.0.0.1:${directoryPort}/v1/directory/log`, "--log-ca", join(certs, "ca.crt"), "--ready-file", witnessReadyFile],
  ],
  { stdio: ["ignore", "ignore", "inherit"] },
);
const witnessExited = new Promise((done) => witness.once("exit", done));
const witnessPort = await waitForReadyFile(witness, witnessReadyFile, "hushbox-witness").catch((error) => {
  witness.kill("SIGTERM");
  throw error;
});
const witnessUrl = `http://127.0.0.1:${witnessPort}`;

// Registration limits lifted so that the tree can be filled at once; the head is not signed
// again during the run, so the measured rounds all see one tree. A registration holds a worker
// until its head is cosigned, so the workers outnumber the registrations sent at once and one
// is left for the witness's tile reads.
const readyFile = join(workDir, "directory.port");
const directory = spawn(
  join(buildDir, "services", "hushbox-directory"),
  [
    ...["--data-dir", join(workDir, "data"), "--mail-domain", mailDomain, "--batch-interval-ms", "20", "--threads", "64"],
    ...["--tls-cert", join(certs, "server.crt"), "--tls-key", join(certs, "server.key"), "--signing-key", signingKey],
    ...["--registrations-per-minute", "100000", "--ordinary-registrations-per-minute", "100000", "--head-refresh-seconds", "3600"],
    ...["--port", String(directoryPort), "--witness", `${witnessName}=${witnessUrl}=${witnessPublicKey}`, "--ready-file", readyFile],
  ],
  { stdio: ["ignore", "ignore", "inherit"] },
);
const directoryExited = new Promise((done) => directory.once("exit", done));

let figures;
try {
  const baseUrl = `https://127.0.0.1:${await waitForReadyFile(directory, readyFile, "hushbox-directory")}`;
  const lookups = spawn(process.execPath, [join(bundleDir, "lookups.mjs")], {
    env: {
      ...process.env,
      NODE_EXTRA_CA_CERTS: join(certs, "ca.crt"),
      HUSHBOX_BENCH_DIRECTORY: baseUrl,
      HUSHBOX_BENCH_DIRECTORY_KEY: directoryKey,
      HUSHBOX_BENCH_MAIL_DOMAIN: mailDomain,
      HUSHBOX_BENCH_WITNESSES: JSON.stringify([{ name: witnessName, publicKey: witnessPublicKey, audits: true }]),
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
  if (witness.exitCode === null) witness.kill("SIGTERM");
  await Promise.all([directoryExited, witnessExited]);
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

const todays = "the check without cosignatures and owner's signature";
console.log(`| session | checkDirectoryEntry (ms) | ${todays} (ms) | ratio |`);
console.log("|---|---:|---:|---:|");
for (const [name, value, todaysValue] of [
  ["warm session", figures.warmWitnessedMs, figures.warmTodayMs],
  ["first contact", figures.firstContactMs, figures.firstContactTodayMs],
]) {
  console.log(`| ${name} | ${ms(value)} | ${ms(todaysValue)} | ${(value / todaysValue).toFixed(3)} |`);
  recordFigure(`directory entry check with cosignature and owner's signature, ${name}`, value, todays, todaysValue, "ms");
}
