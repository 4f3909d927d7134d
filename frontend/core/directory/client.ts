// Client of the key directory's lookups. An https directory is reached
// directly; one published as an onion service only through Tor, so a lookup
// never tells it who asks.
import { onionAwareFetch } from "../fetch";
import { directoryBaseUrl } from "../settings";
import { DIRECTORY_TIMEOUT_MS } from "../timeLimits";
import { refused, type Refused } from "./failure";
import { type DirectoryEntry, readDirectoryEntry } from "./wire";

export function entryUrl(baseUrl: string, address: string): string {
  return baseUrl + "/v1/directory/" + encodeURIComponent(address);
}

export async function addressExists(address: string, baseUrl: string = directoryBaseUrl): Promise<boolean> {
  const response = await onionAwareFetch(entryUrl(baseUrl, address) + "/exists", {
    timeLimit: { ms: DIRECTORY_TIMEOUT_MS, failure: "exists check failed: timed out" },
  });
  if (!response.ok) throw new Error("exists check failed: " + response.status);
  const body: unknown = await response.json();
  return Boolean((body as { exists?: unknown } | null)?.exists);
}

const NOT_FOUND = 404;

// The directory's entry for the address, or its answer that it holds none.
// A directory that cannot be reached, or whose answer cannot be read, throws.
export async function lookUpEntry(
  address: string,
  baseUrl: string = directoryBaseUrl,
): Promise<{ ok: true; entry: DirectoryEntry } | Refused> {
  const response = await onionAwareFetch(entryUrl(baseUrl, address), {
    timeLimit: { ms: DIRECTORY_TIMEOUT_MS, failure: "fetch failed: timed out" },
  });
  if (response.status === NOT_FOUND) return refused("absent", "fetch failed: " + response.status);
  if (!response.ok) throw new Error("fetch failed: " + response.status);
  return { ok: true, entry: readDirectoryEntry(await response.json()) };
}

export async function fetchDirectoryEntry(address: string, baseUrl: string = directoryBaseUrl): Promise<DirectoryEntry> {
  const lookup = await lookUpEntry(address, baseUrl);
  if (!lookup.ok) throw new Error(lookup.detail);
  return lookup.entry;
}

export async function fetchTreeHead(baseUrl: string = directoryBaseUrl): Promise<unknown> {
  const response = await onionAwareFetch(baseUrl + "/v1/directory/tree", {
    timeLimit: { ms: DIRECTORY_TIMEOUT_MS, failure: "tree head fetch failed: timed out" },
  });
  if (!response.ok) throw new Error("tree head fetch failed: " + response.status);
  return response.json();
}

// The hashes of the consistency proof from the tree of size `from` to the
// tree of size `to`, as the directory sent them.
export async function fetchConsistencyProof(from: number, to: number, baseUrl: string = directoryBaseUrl): Promise<string[]> {
  const response = await onionAwareFetch(`${baseUrl}/v1/directory/consistency?from=${from}&to=${to}`, {
    timeLimit: { ms: DIRECTORY_TIMEOUT_MS, failure: "consistency fetch failed: timed out" },
  });
  if (!response.ok) throw new Error("consistency fetch failed: " + response.status);
  const answer: unknown = await response.json();
  const { from: answeredFrom, to: answeredTo, hashes } = (answer ?? {}) as Record<string, unknown>;
  if (answeredFrom !== from || answeredTo !== to || !Array.isArray(hashes) || !hashes.every((hash) => typeof hash === "string")) {
    throw new Error("consistency answer is malformed");
  }
  return hashes;
}
