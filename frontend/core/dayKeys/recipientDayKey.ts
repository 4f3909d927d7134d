// The key a sender seals to for a recipient who publishes day keys: the
// recipient's key for today (or, for clock skew, the day before or after),
// signed by the identity key the binding check accepted, and never of an
// older generation than this device has seen for that recipient, so that a
// directory cannot hand out the key of a device its owner replaced.
import { fromHex } from "../bytes";
import { type DayKey, readDayKey, utcDay, verifyDayKey } from "./dayKey";
import { sendingDays } from "./dayWindows";

export type DayKeyRefusal =
  // No key for any of the days tried: the recipient has been away too long.
  | "no-day-key"
  // An answer that is no day key, or one for another address or day.
  | "malformed-day-key"
  // A key the recipient's identity did not sign.
  | "not-signed-by-identity"
  // A generation below one this device has already seen for the recipient.
  | "replaced-generation";

export type RecipientDayKey = { ok: true; key: DayKey } | { ok: false; code: DayKeyRefusal; detail: string };

const DETAILS: Record<DayKeyRefusal, string> = {
  "no-day-key": "recipient has no key for today: they have not been online for a month",
  "malformed-day-key": "recipient's day key is malformed",
  "not-signed-by-identity": "recipient's day key is not signed by their identity key",
  "replaced-generation": "recipient's day key is from a device they have replaced",
};

// The highest generation of day keys seen per recipient, kept on this device.
export interface SeenGenerations {
  highest(address: string): number | undefined;
  remember(address: string, generation: number): Promise<void>;
}

// The directory's answer for one day: the day key, or null when it has none.
export type DayKeyFetcher = (address: string, day: string) => Promise<unknown | null>;

export interface RecipientIdentity {
  address: string;
  signingPublicKey: string; // from the entry the binding check accepted
}

export async function recipientDayKey(
  recipient: RecipientIdentity,
  fetchDayKey: DayKeyFetcher,
  seen: SeenGenerations,
  now: number,
): Promise<RecipientDayKey> {
  for (const day of sendingDays(utcDay(now))) {
    const answer = await fetchDayKey(recipient.address, day);
    if (answer === null) continue;
    const read = readDayKey(answer);
    if (!read.ok || read.key.address !== recipient.address || read.key.day !== day) return refusal("malformed-day-key");
    if (!verifyDayKey(read.key, fromHex(recipient.signingPublicKey))) return refusal("not-signed-by-identity");
    const highest = seen.highest(recipient.address);
    if (highest !== undefined && read.key.generation < highest) return refusal("replaced-generation");
    if (highest === undefined || read.key.generation > highest) await seen.remember(recipient.address, read.key.generation);
    return { ok: true, key: read.key };
  }
  return refusal("no-day-key");
}

function refusal(code: DayKeyRefusal): RecipientDayKey {
  return { ok: false, code, detail: DETAILS[code] };
}
