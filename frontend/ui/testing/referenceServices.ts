// Starts the project's own reference directory (HTTPS, with a CA made for the
// run), the witness that audits and cosigns its heads, and the relay (both
// plain HTTP) from the native build, on free loopback ports, sharing one data
// folder. Requests to them leave the test page the way the
// application's own do: the directory's trusting exactly that CA, as the test
// build does; the relay's without the page's cross-origin rules, as through
// the shell's Tor command.
import { type ChildProcess, execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { request as httpRequest } from "node:http";
import { request as httpsRequest } from "node:https";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import type { WitnessPolicy } from "../../core/directory/witnessPolicy";

const repoRoot = resolve(import.meta.dirname, "../../..");
const servicesDir = join(process.env.HUSHBOX_BUILD_DIR ?? join(repoRoot, "build"), "services");

export const referenceServicesBuilt = ["hushbox-directory", "hushbox-witness", "hushbox-relay"].every((binary) =>
  existsSync(join(servicesDir, binary)),
);

const WITNESS_NAME = "witness.hushbox.test/reference";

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
  // The directory's tree-head signing key, 64 lower-case hex digits of the raw Ed25519 key.
  directoryPublicKey: string;
  // The one witness, which audits, as the client's trust settings name it.
  witnessPolicy: WitnessPolicy;
  relay: RunningService;
  stop(): Promise<void>;
}

// An Ed25519 key made with OpenSSL, and its raw public key in hexadecimal.
function makeSigningKey(file: string): string {
  execFileSync("openssl", ["genpkey", "-algorithm", "ed25519", "-out", file]);
  return execFileSync("openssl", ["pkey", "-in", file, "-pubout", "-outform", "DER"]).subarray(-32).toString("hex");
}

// The witness reads the directory's tiles and the directory asks the witness to
// cosign, so one of them must be told the other's port before it runs: the
// directory's is taken from the system here and handed to both.
async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as { port: number };
  await new Promise((done) => server.close(done));
  return port;
}

export async function startReferenceServices(mailDomain: string, relayOptions: string[] = []): Promise<ReferenceServices> {
  const workDir = mkdtempSync(join(tmpdir(), "hushbox-ui-services-"));
  execFileSync(join(repoRoot, "tools/devstack/make-certs.sh"), [join(workDir, "certs")]);
  const ca = readFileSync(join(workDir, "certs/ca.crt"));
  const signingKey = join(workDir, "certs/directory-signing.pem");
  const directoryPublicKey = makeSigningKey(signingKey);
  const witnessKey = join(workDir, "certs/witness-signing.pem");
  const witnessPublicKey = makeSigningKey(witnessKey);
  const directoryPort = await freePort();
  const witness = await startService(
    "hushbox-witness",
    [
      ...["--name", WITNESS_NAME, "--signing-key", witnessKey, "--database", "sqlite:" + join(workDir, "witness.sqlite3")],
      ...["--log-origin", mailDomain + "/directory", "--log-public-key", directoryPublicKey],
      ...["--log-url", `https://127.0.0.1:${directoryPort}/v1/directory/log`, "--log-ca", join(workDir, "certs/ca.crt")],
    ],
    "http",
    workDir,
  );
  const directory = await startService(
    "hushbox-directory",
    [
      ...["--data-dir", workDir, "--mail-domain", mailDomain, "--batch-interval-ms", "50", "--port", String(directoryPort)],
      ...["--tls-cert", join(workDir, "certs/server.crt"), "--tls-key", join(workDir, "certs/server.key")],
      ...["--signing-key", signingKey, "--witness", `${WITNESS_NAME}=${witness.baseUrl}=${witnessPublicKey}`],
      // Every identity of a suite registers from this one client address.
      ...["--registrations-per-minute", "1000"],
    ],
    "https",
    workDir,
  );
  const relay = await startService("hushbox-relay", ["--data-dir", workDir, ...relayOptions], "http", workDir);
  carryOutsideThePage([directory.baseUrl, relay.baseUrl], ca);
  return {
    directory,
    directoryPublicKey,
    witnessPolicy: { witnesses: [{ name: WITNESS_NAME, publicKey: witnessPublicKey, audits: true }], quorum: 1 },
    relay,
    stop: async () => {
      await Promise.all([directory.stop(), witness.stop(), relay.stop()]);
      rmSync(workDir, { recursive: true, force: true });
    },
  };
}

interface PageFetchSettings {
  happyDOM: { settings: { fetch: { interceptor: unknown } } };
  Response: typeof Response;
}

function carryOutsideThePage(baseUrls: string[], ca: Buffer): void {
  const page = window as unknown as PageFetchSettings;
  page.happyDOM.settings.fetch.interceptor = {
    async beforeAsyncRequest({ request: pageRequest }: { request: Request }) {
      if (!baseUrls.some((baseUrl) => pageRequest.url.startsWith(baseUrl + "/"))) return undefined;
      const body = pageRequest.method === "GET" ? undefined : Buffer.from(await pageRequest.arrayBuffer());
      const send = pageRequest.url.startsWith("https:") ? httpsRequest : httpRequest;
      const options = { method: pageRequest.method, ca, agent: false, headers: Object.fromEntries(pageRequest.headers) };
      const answer = await new Promise<{ status: number; headers: Record<string, string>; body: Buffer }>((done, fail) => {
        const outgoing = send(pageRequest.url, options, (response) => {
          const chunks: Buffer[] = [];
          response.on("data", (chunk: Buffer) => chunks.push(chunk));
          response.on("end", () =>
            done({ status: response.statusCode!, headers: response.headers as Record<string, string>, body: Buffer.concat(chunks) }),
          );
        });
        outgoing.on("error", fail);
        outgoing.end(body);
      });
      const content = answer.status === 204 ? null : new Uint8Array(answer.body);
      return new page.Response(content, { status: answer.status, headers: answer.headers });
    },
  };
}
