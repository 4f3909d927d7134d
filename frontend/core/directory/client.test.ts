import { createServer, type IncomingHttpHeaders, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { generateKeyBundle, type KeyBundle } from "../keys";
import { FakePowWorker } from "../testing/fakePowWorker";
import { addressExists, fetchDirectoryEntry, lookUpEntry } from "./client";
import { registerKeys } from "./registration";

interface SeenRequest {
  method: string;
  url: string;
  headers: IncomingHttpHeaders;
  body: string;
}

interface Answer {
  status: number;
  body: string;
}

// A directory stand-in on loopback: records each request and gives the queued answer.
describe("directory client over HTTP", () => {
  let server: Server;
  let baseUrl: string;
  const seen: SeenRequest[] = [];
  let answer: Answer = { status: 200, body: "{}" };

  function answerWith(status: number, body: unknown): void {
    answer = { status, body: typeof body === "string" ? body : JSON.stringify(body, null, 2) };
  }

  let bundle: KeyBundle;

  beforeAll(async () => {
    // The registration's proof of work runs on the stand-in worker.
    vi.stubGlobal("Worker", FakePowWorker);
    bundle = await generateKeyBundle();
    server = createServer((request, response) => {
      const chunks: Buffer[] = [];
      request.on("data", (chunk: Buffer) => chunks.push(chunk));
      request.on("end", () => {
        response.setHeader("Access-Control-Allow-Origin", "*");
        if (request.method === "OPTIONS") {
          response.setHeader("Access-Control-Allow-Methods", "GET, POST");
          response.setHeader("Access-Control-Allow-Headers", "Content-Type");
          response.writeHead(204).end();
          return;
        }
        seen.push({
          method: request.method!,
          url: request.url!,
          headers: request.headers,
          body: Buffer.concat(chunks).toString("utf8"),
        });
        response.writeHead(answer.status, { "Content-Type": "application/json" }).end(answer.body);
      });
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    baseUrl = "http://127.0.0.1:" + (server.address() as AddressInfo).port;
  });

  afterAll(async () => {
    vi.unstubAllGlobals();
    await new Promise((resolve) => server.close(resolve));
  });

  function lastRequest(): SeenRequest {
    return seen[seen.length - 1];
  }

  it("asks whether an address exists with a bare GET", async () => {
    answerWith(200, { exists: true });
    expect(await addressExists("alice@hushbox.test", baseUrl)).toBe(true);
    const request = lastRequest();
    expect(request.method).toBe("GET");
    expect(request.url).toBe("/v1/directory/alice%40hushbox.test/exists");
    expect(request.headers["content-type"]).toBeUndefined();
    expect(request.body).toBe("");
  });

  it.each([
    [{ exists: false }, false],
    [{}, false],
    [{ exists: 1 }, true],
  ])("reads %j as exists = %s", async (body, exists) => {
    answerWith(200, body);
    expect(await addressExists("alice@hushbox.test", baseUrl)).toBe(exists);
  });

  it.each([
    ["alice@hushbox.test", "alice%40hushbox.test"],
    ["Alice.Smith@Hushbox.test", "Alice.Smith%40Hushbox.test"],
    ["o'neil+tag-_.!~*()@x", "o'neil%2Btag-_.!~*()%40x"],
    [" a/b?c#d%@x", "%20a%2Fb%3Fc%23d%25%40x"],
    ["jürgen@x", "j%C3%BCrgen%40x"],
  ])("sends %j in the path as %s", async (address, encoded) => {
    answerWith(200, { signingPublicKey: "", ratchetPublicKey: "", proof: { leafIndex: 0, treeSize: 1 } });
    await fetchDirectoryEntry(address, baseUrl);
    expect(lastRequest().url).toBe("/v1/directory/" + encoded);
  });

  it("returns the looked-up entry as the directory sent it", async () => {
    const entry = { signingPublicKey: "aa", ratchetPublicKey: "bb", proof: { leafIndex: "0", treeSize: 1 }, extra: true };
    answerWith(200, entry);
    expect(await fetchDirectoryEntry("alice@hushbox.test", baseUrl)).toEqual(entry);
    expect(lastRequest().method).toBe("GET");
  });

  it.each([
    ["a lookup of an unknown address", () => fetchDirectoryEntry("nobody@hushbox.test", baseUrl), 404, { error: "not found" }, "fetch failed: 404"],
    ["an exists check", () => addressExists("alice@hushbox.test", baseUrl), 503, "down", "exists check failed: 503"],
    ["a registration of a taken address", () => registerKeys("alice@hushbox.test", bundle, { baseUrl }), 409, { error: "address taken", code: 1 }, 'registration failed: 409 {"error":"address taken","code":1}'],
    ["a registration answered with text", () => registerKeys("alice@hushbox.test", bundle, { baseUrl }), 400, "bad request", "registration failed: 400 {}"],
  ])("fails %s with the directory's status", async (_, call, status, body, text) => {
    answerWith(status, body);
    await expect(call()).rejects.toThrow(new Error(text));
  });

  it("answers a lookup of an unknown address as absent, and any other refusal as a failure", async () => {
    answerWith(404, { error: "not found" });
    expect(await lookUpEntry("nobody@hushbox.test", baseUrl)).toEqual({ ok: false, code: "absent", detail: "fetch failed: 404" });
    answerWith(503, "down");
    await expect(lookUpEntry("nobody@hushbox.test", baseUrl)).rejects.toThrow(new Error("fetch failed: 503"));
  });

  const keys = { signingPublicKey: "aa", ratchetPublicKey: "bb" };
  it.each([
    ["null", null, "not an object"],
    ["a number", 42, "not an object"],
    ["a string", JSON.stringify("entry"), "not an object"],
    ["an array", [keys], "not an object"],
    ["an object without keys", { proof: { leafIndex: 0, treeSize: 1 } }, "signingPublicKey"],
    ["a ratchet key that is not text", { ...keys, ratchetPublicKey: 7, proof: {} }, "ratchetPublicKey"],
    ["no proof", keys, "proof"],
    ["a null proof", { ...keys, proof: null }, "proof"],
    ["a string proof", { ...keys, proof: "proof" }, "proof"],
    ["an array proof", { ...keys, proof: [0, 1] }, "proof"],
    ["a proof without a position", { ...keys, proof: { treeSize: 1 } }, "proof leafIndex"],
    ["a position that cannot be written as text", { ...keys, proof: { leafIndex: 0, treeSize: { toString: 1 } } }, "proof treeSize"],
  ])("refuses a looked-up entry that is %s", async (_, body, member) => {
    answerWith(200, body);
    await expect(fetchDirectoryEntry("alice@hushbox.test", baseUrl)).rejects.toThrow(
      new Error("unreadable directory entry: " + member),
    );
  });

  it("passes on a success body that is not JSON as the platform's error", async () => {
    answerWith(200, "not json");
    await expect(fetchDirectoryEntry("alice@hushbox.test", baseUrl)).rejects.toThrow();
  });
});
