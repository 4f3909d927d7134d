// A service of the local deployment, stopped for a test and started again after: the key directory
// (a stand-in that answers on its onion port is then what every application of the deployment
// reaches) or the witness (the directory then collects no cosignatures).
import { spawn } from "node:child_process";
import { existsSync, openSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

const GONE_WAIT_MS = 10000;
const READY_WAIT_MS = 20000;

export function deploymentSettings(state) {
  const settings = {};
  for (const line of readFileSync(join(state, "deployment.env"), "utf8").split("\n")) {
    const match = /^([A-Z_]+)=(.*)$/.exec(line);
    if (match) settings[match[1]] = match[2];
  }
  return settings;
}

async function waitUntil(check, ms, what) {
  for (const started = Date.now(); !check(); await sleep(50)) {
    if (Date.now() - started > ms) throw new Error(`${what} after ${ms} ms`);
  }
}

/**
 * Stops the deployment's service `name` (started by tools/devstack/start.sh as build/services/hushbox-NAME,
 * its pid in STATE/NAME.pid) and gives a function that starts it again exactly as it ran, once its ports are free.
 */
export async function pauseService(state, name) {
  const pidFile = join(state, `${name}.pid`);
  const pid = Number(readFileSync(pidFile, "utf8"));
  const argv = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").slice(0, -1);
  if (!argv[0].endsWith(`/hushbox-${name}`)) throw new Error(`pid ${pid} is not the deployment's ${name}`);
  const readyFile = argv[argv.indexOf("--ready-file") + 1];
  process.kill(pid, "SIGTERM");
  await waitUntil(() => !existsSync(`/proc/${pid}`), GONE_WAIT_MS, `the ${name} (pid ${pid}) did not stop`);

  return async function resumeService() {
    rmSync(readyFile, { force: true });
    const log = openSync(join(state, `${name}.log`), "a");
    const service = spawn(argv[0], argv.slice(1), { detached: true, stdio: ["ignore", log, log] });
    service.unref();
    writeFileSync(pidFile, `${service.pid}\n`);
    await waitUntil(
      () => existsSync(readyFile) && readFileSync(readyFile, "utf8").trim() !== "",
      READY_WAIT_MS,
      `the ${name} did not start again`,
    );
  };
}
