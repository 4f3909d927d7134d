// The directory's day-key requests: an identity's upload of its signed day
// keys, and a sender's lookup of one recipient's key for one day.
import { entryUrl } from "../directory/client";
import { onionAwareFetch } from "../fetch";
import { directoryBaseUrl } from "../settings";
import { DIRECTORY_TIMEOUT_MS } from "../timeLimits";
import type { DayKey } from "./dayKey";

const NOT_FOUND = 404;

// The directory stored them all, or refused them all: its status (409 for a
// generation it no longer takes or a day published with another key) and its
// text, to show as it is. A refused generation comes with the address's
// highest one, from which a restoring device takes the one after it.
export type DayKeyUpload = { ok: true } | { ok: false; status: number; error: string; highest?: number };

// Generations fit in 31 bits on the directory.
const GENERATION_LIMIT = 2 ** 31;

export async function uploadDayKeys(address: string, keys: DayKey[], baseUrl: string = directoryBaseUrl): Promise<DayKeyUpload> {
  const response = await onionAwareFetch(entryUrl(baseUrl, address) + "/day-keys", {
    method: "PUT",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(keys),
    timeLimit: { ms: DIRECTORY_TIMEOUT_MS, failure: "day keys upload failed: timed out" },
  });
  if (response.ok) return { ok: true };
  const answer = (await response.json().catch(() => null)) as { error?: unknown; highest?: unknown } | null;
  const error = typeof answer?.error === "string" ? answer.error : "day keys upload failed: " + response.status;
  const highest = answer?.highest;
  if (typeof highest === "number" && Number.isInteger(highest) && highest >= 0 && highest < GENERATION_LIMIT) {
    return { ok: false, status: response.status, error, highest };
  }
  return { ok: false, status: response.status, error };
}

// The day's key as the directory answered it (to be read and checked by the
// caller), or null when it holds none; any other answer throws.
export async function fetchDayKey(address: string, day: string, baseUrl: string = directoryBaseUrl): Promise<unknown | null> {
  const response = await onionAwareFetch(`${entryUrl(baseUrl, address)}/day-keys/${day}`, {
    timeLimit: { ms: DIRECTORY_TIMEOUT_MS, failure: "day key fetch failed: timed out" },
  });
  if (response.status === NOT_FOUND) return null;
  if (!response.ok) throw new Error("day key fetch failed: " + response.status);
  return response.json();
}
