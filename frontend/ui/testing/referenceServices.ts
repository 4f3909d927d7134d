// Starts the project's own reference directory (HTTPS, with a CA made for the
// run) and relay (plain HTTP) from the native build, on free loopback ports,
// each with its own data folder. The page's fetch is made to trust exactly
// that CA for the directory, as the test build of the application does.
import { type ChildProcess, execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

const repoRoot = resolve(import.meta.dirname, "../../..");
const servicesDir = join(process.env.HUSHBOX_BUILD_DIR ?? join(repoRoot, "build"), "services");

export const referenceServicesBuilt =
  existsSync(join(servicesDir, "hushbox-directory")) && existsSync(join(servicesDir, "hushbox-relay"));

export interface RunningService {
  baseUrl: string;
  stop(): Promise<void>;
}

async function startService(binary: string, args: string[], scheme: string, workDir: string): Promise<RunningService> {
  const readyFile = join(workDir, binary + ".port");
  const child: ChildProcess = spawn(join(servicesDir, binary), [...args, "--ready-file", readyFile], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  const exited = new Promise<void>((done) => child.once("exit", () => done()));
  for (let waited = 0; !existsSync(readyFile); waited += 20) {
    if (child.exitCode !== null || waited > 10000) throw new Error(`${binary} did not start`);
    await sleep(20);
  }
  return {
    baseUrl: `${scheme}://127.0.0.1:${readFileSync(readyFile, "utf8").trim()}`,
    stop: async () => {
      if (child.exitCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

export interface ReferenceServices {
  directory: RunningService;
  relay: RunningService;
  stop(): Promise<void>;
}

export async function startReferenceServices(mailDomain: string): Promise<ReferenceServices> {
  const workDir = mkdtempSync(join(tmpdir(), "hushbox-ui-services-"));
  execFileSync(join(repoRoot, "tools/devstack/make-certs.sh"), [join(workDir, "certs")]);
  const ca = readFileSync(join(workDir, "certs/ca.crt"));
  const directory = await startService(
    "hushbox-directory",
    [
      ...["--data-dir", workDir, "--mail-domain", mailDomain, "--batch-interval-ms", "50"],
      ...["--tls-cert", join(workDir, "certs/server.crt"), "--tls-key", join(workDir, "certs/server.key")],
    ],
    "https",
    workDir,
  );
  const relay = await startService("hushbox-relay", ["--data-dir", workDir], "http", workDir);
  trustForDirectory(directory.baseUrl, ca);
  return {
    directory,
    relay,
    stop: async () => {
      await Promise.all([directory.stop(), relay.stop()]);
      rmSync(workDir, { recursive: true, force: true });
    },
  };
}

interface PageFetchSettings {
  happyDOM: { settings: { fetch: { interceptor: unknown } } };
  Response: typeof Response;
}

// The test page's own fetch trusts only the system store; requests to the
// directory are carried by Node's HTTPS client with the run's CA instead.
function trustForDirectory(directoryBaseUrl: string, ca: Buffer): void {
  const page = window as unknown as PageFetchSettings;
  page.happyDOM.settings.fetch.interceptor = {
    async beforeAsyncRequest({ request: pageRequest }: { request: Request }) {
      if (!pageRequest.url.startsWith(directoryBaseUrl + "/")) return undefined;
      const body = pageRequest.method === "GET" ? undefined : Buffer.from(await pageRequest.arrayBuffer());
      const answer = await new Promise<{ status: number; headers: Record<string, string>; body: Buffer }>((done, fail) => {
        const outgoing = request(pageRequest.url, { method: pageRequest.method, ca, headers: Object.fromEntries(pageRequest.headers) }, (response) => {
          const chunks: Buffer[] = [];
          response.on("data", (chunk: Buffer) => chunks.push(chunk));
          response.on("end", () =>
            done({ status: response.statusCode!, headers: response.headers as Record<string, string>, body: Buffer.concat(chunks) }),
          );
        });
        outgoing.on("error", fail);
        outgoing.end(body);
      });
      return new page.Response(answer.status === 204 ? null : new Uint8Array(answer.body), { status: answer.status, headers: answer.headers });
    },
  };
}
