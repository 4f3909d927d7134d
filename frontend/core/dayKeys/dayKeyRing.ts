// Keeping a device's day keys: a fresh random pair for every day published
// ahead, the secrets of expired days dropped, and the bundle's ratchet key
// moved to today's.
import { toHex } from "../bytes";
import { type DayKeyRing, generateRatchetKeyPair, type KeyBundle, type KeyPair } from "../keys";
import { type DayKey, dayNumber, signDayKey } from "./dayKey";
import { isExpired, polledDays, publishedDays } from "./dayWindows";

// A new identity's ring: its first day key is the pair its log entry names.
export function newDayKeyRing(today: string, firstPair: KeyPair, generation: number): DayKeyRing {
  return { generation, firstDay: today, keys: [{ day: today, pair: firstPair }] };
}

// The bundle as it must be today: no secret of an expired day, a key for every
// day published ahead, and today's key as the ratchet key at its epoch.
// Older identities are left as they are.
export function bundleForToday(bundle: KeyBundle, today: string): KeyBundle {
  const ring = bundle.dayKeys;
  if (!ring) return bundle;
  const kept = ring.keys.filter((key) => !isExpired(key.day, today));
  const held = new Set(kept.map((key) => key.day));
  const added = publishedDays(today)
    .filter((day) => !held.has(day))
    .map((day) => ({ day, pair: generateRatchetKeyPair() }));
  const keys = [...kept, ...added].sort((a, b) => (a.day < b.day ? -1 : a.day > b.day ? 1 : 0));
  const todays = keys.find((key) => key.day === today)!;
  return {
    ...bundle,
    ratchet: todays.pair,
    ratchetEpoch: dayNumber(today)! - dayNumber(ring.firstDay)!,
    dayKeys: { ...ring, keys },
  };
}

// What the directory is given: every day published from today on, signed.
export function signedDayKeys(bundle: KeyBundle, address: string, today: string): DayKey[] {
  const ring = bundle.dayKeys;
  if (!ring) return [];
  const published = new Set(publishedDays(today));
  return ring.keys
    .filter((key) => published.has(key.day))
    .map((key) =>
      signDayKey({ address, day: key.day, generation: ring.generation, ratchetPublicKey: toHex(key.pair.publicKey) }, bundle.signing.secretKey),
    );
}

// The pairs whose mailboxes a mail check polls: the ring's from 8 days ago to
// tomorrow, or an older identity's one key.
export function polledPairs(bundle: KeyBundle, today: string): KeyPair[] {
  const ring = bundle.dayKeys;
  if (!ring) return [bundle.ratchet];
  const polled = new Set(polledDays(today));
  return ring.keys.filter((key) => polled.has(key.day)).map((key) => key.pair);
}
