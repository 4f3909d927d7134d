// The one request function for onion services: inside the desktop shell an
// onion URL is carried over Tor by the shell's tor_request command, outside it
// an onion URL is refused, and every other request goes through the web
// view's own fetch. A caller may bound a call: on expiry it fails with the
// caller's own words for it. While a Tor call waits, torWait follows the
// shell's Tor bootstrap.
import { torWait } from "./torWait";

export interface FetchResponse {
  readonly status: number;
  readonly ok: boolean;
  json(): Promise<unknown>;
}

// A limit on one call: after `ms` it fails with `failure`, worded like the
// caller's other failures ("fetch failed: timed out").
export interface TimeLimit {
  ms: number;
  failure: string;
}

export interface OnionFetchOptions extends RequestInit {
  timeLimit?: TimeLimit;
}

// What the shell's tor_request command answers on success.
interface TorResponse {
  status: number;
  body: string;
}

interface ShellBridge {
  invoke(command: string, args: Record<string, unknown>, options?: unknown): Promise<unknown>;
}

declare global {
  var __HUSHBOX_IN_SHELL__: unknown;
  var __HUSHBOX_BRIDGE__: ShellBridge | undefined;
}

// Read at every call: the flag is the shell's to set, and tests toggle it.
export function runningInShell(): boolean {
  return Boolean(globalThis.__HUSHBOX_IN_SHELL__);
}

// Rejects with the command's error value exactly as the shell sent it.
export function invokeShellCommand(command: string, args: Record<string, unknown>): Promise<unknown> {
  return globalThis.__HUSHBOX_BRIDGE__!.invoke(command, args);
}

export const ONION_OUTSIDE_SHELL =
  "onion addresses are reached only through the desktop shell's Tor client";

// Any name in the onion domain, however written (capitals, trailing dots, the
// bare name), must never reach the system resolver: it goes to Tor or nowhere.
function isOnionHost(hostname: string): boolean {
  const labels = hostname.toLowerCase().replace(/\.+$/, "").split(".");
  return labels[labels.length - 1] === "onion";
}

// Built by hand rather than as a platform Response, which refuses statuses
// outside 200-599 and a body on 204, 205 and 304; Tor answers can carry any.
function textResponse({ status, body }: TorResponse): FetchResponse {
  return {
    status,
    ok: status >= 200 && status <= 299,
    json: async () => JSON.parse(body),
  };
}

// The body is read within the limit too: a server that sends its head and
// then stalls must not hold the caller any longer than one that says nothing.
// Whatever the outcome, the request is then aborted, so a server that is
// still answering is hung up on.
async function fetchWithin(url: string, init: RequestInit, limit: TimeLimit): Promise<FetchResponse> {
  const controller = new AbortController();
  const exchange = (async () => {
    const response = await fetch(url, { ...init, signal: controller.signal });
    return textResponse({ status: response.status, body: await response.text() });
  })();
  try {
    return await within(exchange, limit);
  } finally {
    controller.abort();
  }
}

// Stops waiting after the limit. A shell command cannot be withdrawn from the
// page: the shell's own limit on Tor calls ends it soon after.
function within<T>(pending: Promise<T>, limit: TimeLimit): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expiry = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(limit.failure)), limit.ms);
  });
  return Promise.race([pending, expiry]).finally(() => clearTimeout(timer));
}

// A response's JSON body, or the empty object when it is not JSON: how servers' refusals are read.
export async function jsonOrEmpty(response: FetchResponse): Promise<unknown> {
  try {
    return await response.json();
  } catch {
    return {};
  }
}

export async function onionAwareFetch(url: string, options?: OnionFetchOptions): Promise<FetchResponse> {
  const { hostname } = new URL(url);
  const { timeLimit, ...init } = options ?? {};
  if (!isOnionHost(hostname)) return timeLimit ? fetchWithin(url, init, timeLimit) : fetch(url, options);
  if (!runningInShell()) throw new Error(ONION_OUTSIDE_SHELL);
  const args: Record<string, unknown> = { method: init.method ?? "GET", url };
  if (typeof init.body === "string") args.body = init.body;
  const answer = invokeShellCommand("tor_request", args);
  // The page waits for Tor only as long as it waits for the answer.
  const awaited = torWait.track(timeLimit ? within(answer, timeLimit) : answer, () => invokeShellCommand("tor_status", {}));
  return textResponse((await awaited) as TorResponse);
}
