// Runs a mail benchmark page in a real WebKitGTK web view against the reference directory (HTTPS,
// a fresh signing key, its heads cosigned by the reference witness) and relay that it starts on
// loopback; the page reaches them with the web view's own fetch, not through Tor. Registration
// and delivery limits are lifted for the set-up, which is not measured, and the head is not
// signed again during the run, so every measured round sees one tree.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { buildDir, freePort, freshUserTree, removeUserTree, repoRoot, startDisplay } from "../../tests/e2e/harness.mjs";
import { pageFigures } from "../page_report.mjs";

const mailDomain = "hushbox.test";
const witnessName = "witness.hushbox.test/bench";

// An Ed25519 key made with OpenSSL, and its raw public key in hexadecimal.
function makeSigningKey(file) {
  execFileSync("openssl", ["genpkey", "-algorithm", "ed25519", "-out", file]);
  return execFileSync("openssl", ["pkey", "-in", file, "-pubout", "-outform", "DER"]).subarray(-32).toString("hex");
}

// Builds the page of `config` (relative to frontend/) into the build folder's `name`, runs it and
// gives the figures it reports.
export async function runLoopbackPage(config, name, what) {
  const workDir = mkdtempSync(join(tmpdir(), "hushbox-bench-mail-"));
  const certs = join(workDir, "certs");
  execFileSync(join(repoRoot, "tools/devstack/make-certs.sh"), [certs], { stdio: "ignore" });
  const signingKey = join(certs, "directory-signing.pem");
  const directoryKey = makeSigningKey(signingKey);
  const witnessKey = join(certs, "witness-signing.pem");
  const witnessKeyHex = makeSigningKey(witnessKey);
  const services = [];

  // Starts a service and gives its port once its ready file is written.
  async function startService(binary, args) {
    const readyFile = join(workDir, `${binary}.port`);
    const child = spawn(join(buildDir, "services", binary), [...args, "--ready-file", readyFile], { stdio: ["ignore", "ignore", "inherit"] });
    services.push({ child, exited: new Promise((done) => child.once("exit", done)) });
    for (let waited = 0; !existsSync(readyFile); waited += 20) {
      if (child.exitCode !== null || waited > 10000) throw new Error(`${binary} did not start`);
      await sleep(20);
    }
    return readFileSync(readyFile, "utf8").split("\n")[0].trim();
  }

  const display = await startDisplay();
  const user = freshUserTree("bench-mail");
  try {
    // The witness reads the directory's tiles and the directory asks it to cosign, so the
    // directory's port is taken first and handed to both. A registration holds a worker until
    // its head is cosigned, so the workers outnumber the registrations sent at once.
    const directoryPort = await freePort();
    const witnessPort = await startService("hushbox-witness", [
      ...["--name", witnessName, "--signing-key", witnessKey, "--database", "sqlite:" + join(workDir, "witness.sqlite3")],
      ...["--log-origin", `${mailDomain}/directory`, "--log-public-key", directoryKey],
      ...["--log-url", `https://127.0.0.1:${directoryPort}/v1/directory/log`, "--log-ca", join(certs, "ca.crt")],
    ]);
    await startService("hushbox-directory", [
      ...["--data-dir", join(workDir, "directory"), "--mail-domain", mailDomain, "--batch-interval-ms", "20", "--threads", "64"],
      ...["--tls-cert", join(certs, "server.crt"), "--tls-key", join(certs, "server.key"), "--signing-key", signingKey],
      ...["--registrations-per-minute", "100000", "--ordinary-registrations-per-minute", "100000", "--head-refresh-seconds", "3600"],
      ...["--port", String(directoryPort), "--witness", `${witnessName}=http://127.0.0.1:${witnessPort}=${witnessKeyHex}`],
    ]);
    const relayPort = await startService("hushbox-relay", [
      ...["--data-dir", join(workDir, "relay"), "--mailbox-deliveries-per-minute", "100000"],
    ]);

    const page = join(buildDir, name);
    execFileSync("npx", ["vite", "build", "--config", config, "--outDir", page, "--logLevel", "warn"], {
      cwd: join(repoRoot, "frontend"),
      stdio: "inherit",
      env: {
        ...process.env,
        VITE_MAIL_DOMAIN: mailDomain,
        VITE_DIRECTORY_BASE_URL: `https://127.0.0.1:${directoryPort}`,
        VITE_DIRECTORY_PUBLIC_KEY: directoryKey,
        VITE_WITNESSES: JSON.stringify([{ name: witnessName, publicKey: witnessKeyHex, audits: true }]),
        VITE_WITNESS_QUORUM: "1",
        VITE_RELAY_BASE_URL: `http://127.0.0.1:${relayPort}`,
      },
    });

    const view = spawn(join(buildDir, "bench", "mail_webview"), [`file://${join(page, "index.html")}`, join(certs, "server.crt")], {
      env: { ...process.env, ...user, DISPLAY: display.display, NO_AT_BRIDGE: "1", GTK_A11Y: "none" },
      stdio: ["ignore", "pipe", "inherit"],
    });
    try {
      const figures = await pageFigures(view, what);
      if (figures.error) throw new Error(figures.error);
      return figures;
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
}
