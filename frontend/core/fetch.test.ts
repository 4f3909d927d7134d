import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { ONION_OUTSIDE_SHELL, onionAwareFetch, runningInShell } from "./fetch";
import { type ReceivedRequest, startStallingServer, startTestServer, type TestServer } from "./testing/httpServer";
import { enterShell, leaveShell } from "./testing/shellBridge";

afterEach(() => {
  leaveShell();
  vi.restoreAllMocks();
});

describe("runningInShell", () => {
  it.each([
    [undefined, false],
    [false, false],
    [0, false],
    [null, false],
    [true, true],
    [1, true],
  ])("with the flag %s answers %s", (flag, expected) => {
    globalThis.__HUSHBOX_IN_SHELL__ = flag;
    expect(runningInShell()).toBe(expected);
  });
});

describe("onionAwareFetch routing", () => {
  const answered = new Response("{}");

  // Every way of writing a name in the onion domain, next to names that only look like one.
  const onionHosts = [
    "http://abcdef.onion/v1/relay/poll/aa",
    "HTTP://ABCDEF.ONION:8080/X?Y#Z",
    "https://www.abcdef.onion",
    "http://abcdef.onion./",
    "http://abcdef.ONION../",
    "http://onion/",
    "http://ONION./",
    "http://user:secret@abcdef.onion:8080/x",
    "http://abcdef%2Eonion/",
    "http://abcdef\u3002onion/",
    "foo://abcdef.ONION/x",
  ];
  const ordinaryHosts = [
    "https://example.org/v1",
    "http://a.onion.example/",
    "http://abcdef.onionx/",
    "http://onion.example./",
    "http://example.org/x.onion",
    "http://user@onion:pw@example.org/",
    "http://[::1]:8080/",
    "http://127.0.0.1/",
  ];
  const cases = [
    ...onionHosts.flatMap((url) => [
      [url, true, "shell"],
      [url, false, "refusal"],
    ]),
    ...ordinaryHosts.flatMap((url) => [
      [url, true, "fetch"],
      [url, false, "fetch"],
    ]),
  ] as [string, boolean, "shell" | "fetch" | "refusal"][];

  it.each(cases)("%j with in-shell %s goes to the %s", async (url, inShell, route) => {
    const invoke = enterShell(async () => ({ status: 200, body: "{}" }));
    globalThis.__HUSHBOX_IN_SHELL__ = inShell;
    const fetchSpy = vi.spyOn(globalThis, "fetch").mockResolvedValue(answered);
    const options = { method: "POST", headers: { "X-Probe": "1" }, body: "{}" };

    const outcome = onionAwareFetch(url, options);

    if (route === "refusal") {
      await expect(outcome).rejects.toThrow(ONION_OUTSIDE_SHELL);
      expect(invoke).not.toHaveBeenCalled();
      expect(fetchSpy).not.toHaveBeenCalled();
    } else if (route === "shell") {
      await outcome;
      expect(fetchSpy).not.toHaveBeenCalled();
      expect(invoke).toHaveBeenCalledWith("tor_request", { method: "POST", url, body: "{}" });
    } else {
      expect(await outcome).toBe(answered);
      expect(invoke).not.toHaveBeenCalled();
      expect(fetchSpy).toHaveBeenCalledTimes(1);
      expect(fetchSpy.mock.calls[0][0]).toBe(url);
      expect(fetchSpy.mock.calls[0][1]).toBe(options);
    }
  });

  it.each([
    ["no options", undefined, { method: "GET" }],
    ["a method only", { method: "PUT" }, { method: "PUT" }],
    ["a body that is not text", { method: "POST", body: new Uint8Array([1, 2]) }, { method: "POST" }],
    ["a null body", { method: "POST", body: null }, { method: "POST" }],
    ["an empty text body", { body: "" }, { method: "GET", body: "" }],
    ["headers and other options", { headers: { A: "b" }, credentials: "include" as const, body: "x" }, { method: "GET", body: "x" }],
  ])("hands the command method, url and text body only, given %s", async (_, options, expected) => {
    const invoke = enterShell(async () => ({ status: 200, body: "{}" }));
    const url = "http://abcdef.onion/v1/relay/deliver";
    await onionAwareFetch(url, options);
    // The page may also ask how far Tor has come (tor_status); the request goes exactly once.
    const requests = invoke.mock.calls.filter(([command]) => command === "tor_request");
    expect(requests).toStrictEqual([["tor_request", { ...expected, url }]]);
  });

  it.each(["not a url", "http://", "/v1/relay/poll/aa", "http://exa mple.onion/"])(
    "refuses the unparseable URL %j before either route",
    async (url) => {
      const invoke = enterShell(async () => ({ status: 200, body: "{}" }));
      const fetchSpy = vi.spyOn(globalThis, "fetch");
      await expect(onionAwareFetch(url)).rejects.toThrow(TypeError);
      expect(invoke).not.toHaveBeenCalled();
      expect(fetchSpy).not.toHaveBeenCalled();
    },
  );
});

describe("onionAwareFetch over Tor", () => {
  // Includes statuses a platform Response refuses to carry (outside 200-599,
  // or with a body on 204/205/304): they must still reach the caller.
  it.each([
    [200, true],
    [204, true],
    [205, true],
    [299, true],
    [304, false],
    [404, false],
    [199, false],
    [101, false],
    [600, false],
    [999, false],
  ])("wraps status %i with ok %s and its JSON body", async (status, ok) => {
    enterShell(async () => ({ status, body: '{"error":"x","n":[1]}' }));
    const response = await onionAwareFetch("http://abcdef.onion/");
    expect(response.status).toBe(status);
    expect(response.ok).toBe(ok);
    expect(await response.json()).toEqual({ error: "x", n: [1] });
  });

  it.each(["", "not json", "{"])("fails to read the body %j as JSON", async (body) => {
    enterShell(async () => ({ status: 200, body }));
    const response = await onionAwareFetch("http://abcdef.onion/");
    await expect(response.json()).rejects.toThrow(SyntaxError);
  });

  it("passes the command's error text through unchanged", async () => {
    enterShell(() => Promise.reject("onion connect failed: host unreachable"));
    await expect(onionAwareFetch("http://abcdef.onion/")).rejects.toBe("onion connect failed: host unreachable");
  });
});

describe("onionAwareFetch directly", () => {
  let server: TestServer;
  const received: ReceivedRequest[] = [];

  beforeAll(async () => {
    server = await startTestServer((request) => {
      received.push(request);
      return { status: 418, body: JSON.stringify({ echoed: request.body }) };
    });
  });

  afterAll(() => server.close());

  it.each([
    ["outside the shell", false],
    ["inside the shell, for a host that is not an onion host", true],
  ])("sends method, headers and body and returns the response %s", async (_, inShell) => {
    const invoke = enterShell(async () => ({ status: 200, body: "{}" }));
    globalThis.__HUSHBOX_IN_SHELL__ = inShell;
    received.length = 0;

    const response = await onionAwareFetch(server.baseUrl + "/v1/x?y=1", {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Probe": "yes" },
      body: '{"a":1}',
    });

    expect(invoke).not.toHaveBeenCalled();
    expect(response.status).toBe(418);
    expect(response.ok).toBe(false);
    expect(await response.json()).toEqual({ echoed: '{"a":1}' });
    expect(received).toHaveLength(1);
    expect(received[0]).toMatchObject({ method: "POST", url: "/v1/x?y=1", body: '{"a":1}' });
    expect(received[0].headers).toMatchObject({ "content-type": "application/json", "x-probe": "yes" });
  });
});

describe("onionAwareFetch within a time limit", () => {
  const expired = { ms: 50, failure: "fetch failed: timed out" };
  // Generous, so that an answer on the loopback always comes first, however busy the machine.
  const ample = { ms: 10_000, failure: "fetch failed: timed out" };
  const CORS_HEAD = "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 100\r\n\r\n{";

  // Only the limit's clock is faked, and moved on once the server holds the
  // request, so the page is known to hang up on a request it really sent.
  const settle = () => new Promise((resolve) => setImmediate(resolve));
  async function until(condition: () => boolean): Promise<void> {
    while (!condition()) await settle();
  }

  it.each([
    ["says nothing", undefined, undefined],
    ["says nothing to a POST", undefined, { method: "POST", body: "{}" }],
    ["sends its head, then stalls in the body", CORS_HEAD, undefined],
  ])("gives up with the caller's text on a server that %s, and hangs up on it", async (_, start, options) => {
    const server = await startStallingServer(start);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const outcome = onionAwareFetch(server.baseUrl + "/v1/x", { ...options, timeLimit: expired });
      const settled = vi.fn();
      outcome.then(settled, settled);
      await until(() => server.taken === 1);
      vi.advanceTimersByTime(expired.ms - 1);
      await settle();
      expect(settled).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      await expect(outcome).rejects.toThrow(new Error("fetch failed: timed out"));
      await until(() => server.abandoned === 1);
    } finally {
      vi.useRealTimers();
      await server.close();
    }
  });

  it("returns an answer that comes in time, and a network failure as the platform's own", async () => {
    const server = await startTestServer((request) => ({ status: 404, body: JSON.stringify({ path: request.url }) }));
    try {
      const response = await onionAwareFetch(server.baseUrl + "/v1/y", { timeLimit: ample });
      expect(response.status).toBe(404);
      expect(response.ok).toBe(false);
      expect(await response.json()).toEqual({ path: "/v1/y" });
    } finally {
      await server.close();
    }
    const refused = onionAwareFetch(server.baseUrl + "/v1/y", { timeLimit: ample });
    await expect(refused).rejects.toBeDefined();
    await expect(refused).rejects.not.toThrow("timed out");
  });

  it("stops waiting for a shell command that never answers, which is still handed only its arguments", async () => {
    const invoke = enterShell(() => new Promise(() => undefined));
    const url = "http://abcdef.onion/v1/relay/deliver";
    const failure = "relay delivery failed: timed out";
    await expect(onionAwareFetch(url, { method: "POST", body: "{}", timeLimit: { ms: 50, failure } })).rejects.toThrow(
      new Error(failure),
    );
    expect(invoke).toHaveBeenCalledWith("tor_request", { method: "POST", url, body: "{}" });
  });

  it.each([
    ["its answer", () => Promise.resolve({ status: 201, body: '{"a":1}' }), { status: 201, ok: true, json: { a: 1 } }],
    ["its error text unchanged", () => Promise.reject("read failed: timed out"), "read failed: timed out"],
  ])("passes a shell command's %s when it comes in time", async (_, answer, expected) => {
    enterShell(answer);
    const outcome = onionAwareFetch("http://abcdef.onion/", { timeLimit: ample });
    if (typeof expected === "string") return void (await expect(outcome).rejects.toBe(expected));
    const response = await outcome;
    expect({ status: response.status, ok: response.ok, json: await response.json() }).toEqual(expected);
  });
});
