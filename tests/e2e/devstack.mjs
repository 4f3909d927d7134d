// The local deployment's key directory, taken off its onion port for a test and put back after:
// a stand-in that answers on that port is then what every application of the deployment reaches.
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
 * Stops the deployment's directory (started by tools/devstack/start.sh, its pid in STATE/directory.pid)
 * and gives a function that starts it again exactly as it ran, once its ports are free.
 */
export async function pauseDirectory(state) {
  const pidFile = join(state, "directory.pid");
  const pid = Number(readFileSync(pidFile, "utf8"));
  const argv = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").slice(0, -1);
  if (!argv[0].endsWith("/hushbox-directory")) throw new Error(`pid ${pid} is not the deployment's directory`);
  const readyFile = argv[argv.indexOf("--ready-file") + 1];
  process.kill(pid, "SIGTERM");
  await waitUntil(() => !existsSync(`/proc/${pid}`), GONE_WAIT_MS, `the directory (pid ${pid}) did not stop`);

  return async function resumeDirectory() {
    rmSync(readyFile, { force: true });
    const log = openSync(join(state, "directory.log"), "a");
    const directory = spawn(argv[0], argv.slice(1), { detached: true, stdio: ["ignore", log, log] });
    directory.unref();
    writeFileSync(pidFile, `${directory.pid}\n`);
    await waitUntil(
      () => existsSync(readyFile) && readFileSync(readyFile, "utf8").trim() !== "",
      READY_WAIT_MS,
      "the directory did not start again",
    );
  };
}
