// The one request function for onion services: inside the desktop shell an
// onion URL is carried over Tor by the shell's tor_request command, outside it
// an onion URL is refused, and every other request goes through the web
// view's own fetch.

export interface FetchResponse {
  readonly status: number;
  readonly ok: boolean;
  json(): Promise<unknown>;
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
function torFetchResponse({ status, body }: TorResponse): FetchResponse {
  return {
    status,
    ok: status >= 200 && status <= 299,
    json: async () => JSON.parse(body),
  };
}

export async function onionAwareFetch(url: string, options?: RequestInit): Promise<FetchResponse> {
  const { hostname } = new URL(url);
  if (!isOnionHost(hostname)) return fetch(url, options);
  if (!runningInShell()) throw new Error(ONION_OUTSIDE_SHELL);
  const args: Record<string, unknown> = { method: options?.method ?? "GET", url };
  if (typeof options?.body === "string") args.body = options.body;
  return torFetchResponse((await invokeShellCommand("tor_request", args)) as TorResponse);
}
