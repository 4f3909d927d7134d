// The project's own relay from the native build, on a free loopback port with
// a data folder of its own, reached the way the shell reaches it: an onion URL
// whose requests the test's bridge carries as the tor_request command would.
import { type ChildProcess, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

const relayBinary = join(
  process.env.HUSHBOX_BUILD_DIR ?? join(resolve(import.meta.dirname, "../../.."), "build"),
  "services/hushbox-relay",
);

export const referenceRelayBuilt = existsSync(relayBinary);

export interface ReferenceRelay {
  // An onion URL: requests to it go through the shell bridge.
  baseUrl: string;
  // Plays the shell for the calling test (leaveShell ends it).
  enterShell(): void;
  stop(): Promise<void>;
}

const ONION_BASE = "http://referencerelay.onion";

export async function startReferenceRelay(options: string[] = []): Promise<ReferenceRelay> {
  const workDir = mkdtempSync(join(tmpdir(), "hushbox-relay-"));
  const readyFile = join(workDir, "port");
  const child: ChildProcess = spawn(relayBinary, ["--data-dir", workDir, "--ready-file", readyFile, ...options], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  const exited = new Promise<void>((done) => child.once("exit", () => done()));
  for (let waited = 0; !existsSync(readyFile); waited += 20) {
    if (child.exitCode !== null || waited > 10000) throw new Error("hushbox-relay did not start");
    await sleep(20);
  }
  const port = Number(readFileSync(readyFile, "utf8").trim());
  return {
    baseUrl: ONION_BASE,
    enterShell: () => {
      globalThis.__HUSHBOX_IN_SHELL__ = true;
      globalThis.__HUSHBOX_BRIDGE__ = { invoke: (_command: string, args: Record<string, unknown>) => carry(args) };
    },
    stop: async () => {
      if (child.exitCode === null) child.kill("SIGTERM");
      await exited;
      rmSync(workDir, { recursive: true, force: true });
    },
  };

  function carry(args: Record<string, unknown>): Promise<{ status: number; body: string }> {
    const url = new URL(String(args.url).replace(ONION_BASE, `http://127.0.0.1:${port}`));
    return new Promise((done, fail) => {
      const outgoing = request(url, { method: String(args.method), agent: false }, (response) => {
        const chunks: Buffer[] = [];
        response.on("data", (chunk: Buffer) => chunks.push(chunk));
        response.on("end", () => done({ status: response.statusCode!, body: Buffer.concat(chunks).toString("utf8") }));
      });
      outgoing.on("error", fail);
      outgoing.end(typeof args.body === "string" ? args.body : undefined);
    });
  }
}
