// tor_request from the real page, through the bridge and a real Tor client, to an onion service of
// the private test network (started by the CTest fixture; its state folder is given in the env).
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { freshUserTree, launchApp, removeUserTree, startDisplay } from "./harness.mjs";

const testnet = process.env.HUSHBOX_TESTNET_STATE;
const onion = readFileSync(join(testnet, "onion-hostname"), "utf8").trim();
const backendPort = Number(readFileSync(join(testnet, "backend-port"), "utf8"));

let display;
let app;
let user;
let backend;
const seen = [];

before(async () => {
  backend = createServer((request, response) => {
    let body = "";
    request.setEncoding("utf8");
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      seen.push({ method: request.method, url: request.url, headers: request.rawHeaders, body });
      const [status, text] =
        request.url === "/missing"
          ? [404, '{"error":"no such thing"}']
          : [request.method === "POST" ? 201 : 200, request.method === "POST" ? `got ${body}` : "hello from the onion ✓"];
      response.writeHead(status, { "content-length": Buffer.byteLength(text) });
      response.end(text);
    });
  });
  await new Promise((done) => backend.listen(backendPort, "127.0.0.1", done));
  display = await startDisplay();
  user = freshUserTree("tor");
  app = await launchApp({
    display: display.display,
    user,
    env: { HUSHBOX_TEST_TORRC: join(testnet, "client.torrc") },
  });
});

after(async () => {
  await app?.quit();
  if (user) await removeUserTree(user);
  display?.stop();
  backend?.close();
});

function torRequest(args) {
  return app.executeAsync(
    "const r = await window.__HUSHBOX_BRIDGE__.invoke('tor_request', arguments[0]); return JSON.stringify(r);",
    [args],
  );
}

// The service's descriptor may still be on its way right after the network starts.
async function untilReachable(args, deadlineMs = 120000) {
  const start = Date.now();
  for (;;) {
    const outcome = await torRequest(args);
    const unreachable = outcome.error?.startsWith("onion connect failed: ") ?? false;
    if (!unreachable || Date.now() - start > deadlineMs) return outcome;
    await new Promise((r) => setTimeout(r, 500));
  }
}

test("a GET reaches the onion service and comes back as a TorResponse", async () => {
  const outcome = await untilReachable({ method: "GET", url: `http://${onion}/hello?x=1#frag` });
  assert.equal(outcome.value, JSON.stringify({ status: 200, body: "hello from the onion ✓" }));
  const request = seen.at(-1);
  assert.equal(request.url, "/hello?x=1");
  assert.deepEqual(request.headers, [
    "Host", onion, "Connection", "close", "Content-Type", "application/json", "Content-Length", "0",
  ]);
});

test("once a request has gone through, tor_status says the client is ready", async () => {
  await untilReachable({ method: "GET", url: `http://${onion}/hello` });
  const status = await app.executeAsync("return await window.__HUSHBOX_BRIDGE__.invoke('tor_status', {});");
  assert.deepEqual(status.value, { progress: 100, ready: true });
});

test("a POST carries its body; every status is a normal result", async () => {
  const posted = await untilReachable({ method: "POST", url: `http://${onion}/v1/relay/deliver`, body: '{"n":"ü"}' });
  assert.deepEqual(JSON.parse(posted.value), { status: 201, body: 'got {"n":"ü"}' });
  assert.equal(seen.at(-1).headers[seen.at(-1).headers.indexOf("Content-Length") + 1], "10");

  const missing = await untilReachable({ method: "GET", url: `http://${onion}/missing` });
  assert.deepEqual(JSON.parse(missing.value), { status: 404, body: '{"error":"no such thing"}' });
});

test("failures reach the page as their texts", async () => {
  const unknownOnion = "http://" + "a".repeat(52) + "d.onion/";
  const unknown = await torRequest({ method: "GET", url: unknownOnion });
  assert.match(unknown.error, /^onion connect failed: /);

  const wrongType = await torRequest({ method: "GET", url: 42 });
  assert.match(wrongType.error, /^invalid args `url` for command `tor_request`/);

  const badUrl = await torRequest({ method: "GET", url: "http://[::1" });
  assert.equal(badUrl.error, "invalid url: invalid IPv6 address");
});
