// A day key: one X25519 ratchet key of an identity for one UTC day, signed by
// the identity's logged signing key. The signature, not the log, is what
// binds it, so it is checked by everyone who uses one.
import { concatBytes, fromHex, toHex, utf8Encode, type Bytes } from "../bytes";
import { signEd25519, verifyEd25519 } from "../crypto/ed25519";

export interface DayKey {
  address: string;
  day: string; // YYYY-MM-DD, UTC
  generation: number; // grows by one at each restore on a new device
  ratchetPublicKey: string; // 64 lower-case hex
  signature: string; // 128 lower-case hex
}

export type UnsignedDayKey = Omit<DayKey, "signature">;

const LABEL = utf8Encode("hushbox day key v1");
const MS_PER_DAY = 86_400_000;
const MAX_UINT32 = 0xffff_ffff;
const DAY_FORM = /^(\d{4})-(\d{2})-(\d{2})$/;
const MEMBERS = ["address", "day", "generation", "ratchetPublicKey", "signature"];

// The UTC day of a moment, as a day key names it.
export function utcDay(ms: number): string {
  return new Date(ms).toISOString().slice(0, 10);
}

// Days since 1970-01-01 of a real date in the day form; null for anything else.
export function dayNumber(day: string): number | null {
  const parts = DAY_FORM.exec(day);
  if (!parts) return null;
  const ms = Date.UTC(Number(parts[1]), Number(parts[2]) - 1, Number(parts[3]));
  // Date.UTC rolls 2026-02-30 over into March: a real date reads back the same.
  if (Number.isNaN(ms) || ms < 0 || utcDay(ms) !== day) return null;
  return ms / MS_PER_DAY;
}

// The day `offset` days after `day`.
export function dayAfter(day: string, offset: number): string {
  const number = dayNumber(day);
  if (number === null) throw new Error("not a day: " + day);
  return utcDay((number + offset) * MS_PER_DAY);
}

// What the identity signs: the label, the address with its 4-byte length, the
// day's number and the generation as 4 bytes each, big-endian, then the key.
export function dayKeyMessage({ address, day, generation, ratchetPublicKey }: UnsignedDayKey): Bytes {
  const number = dayNumber(day);
  if (number === null) throw new Error("not a day: " + day);
  if (!Number.isInteger(generation) || generation < 0 || generation > MAX_UINT32) throw new Error("generation out of range");
  const addressBytes = utf8Encode(address);
  const numbers = new DataView(new ArrayBuffer(12));
  numbers.setUint32(0, addressBytes.length);
  numbers.setUint32(4, number);
  numbers.setUint32(8, generation);
  const raw = new Uint8Array(numbers.buffer);
  return concatBytes(LABEL, raw.subarray(0, 4), addressBytes, raw.subarray(4), fromHex(ratchetPublicKey));
}

export function signDayKey(unsigned: UnsignedDayKey, signingSecretKey: Uint8Array): DayKey {
  return { ...unsigned, signature: toHex(signEd25519(signingSecretKey, dayKeyMessage(unsigned))) };
}

export function verifyDayKey(key: DayKey, signingPublicKey: Uint8Array): boolean {
  return verifyEd25519(signingPublicKey, dayKeyMessage(key), fromHex(key.signature));
}

// A day key as the directory answered it, or why it is none: exactly the five
// members, each in its canonical form.
export function readDayKey(value: unknown): { ok: true; key: DayKey } | { ok: false; member: string } {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return { ok: false, member: "not an object" };
  const record = value as Record<string, unknown>;
  const extra = Object.keys(record).find((name) => !MEMBERS.includes(name));
  if (extra !== undefined) return { ok: false, member: extra };
  const { address, day, generation, ratchetPublicKey, signature } = record;
  if (typeof address !== "string" || address.length === 0 || address.length > 320) return { ok: false, member: "address" };
  if (typeof day !== "string" || dayNumber(day) === null) return { ok: false, member: "day" };
  if (typeof generation !== "number" || !Number.isInteger(generation) || generation < 0 || generation > MAX_UINT32) {
    return { ok: false, member: "generation" };
  }
  if (typeof ratchetPublicKey !== "string" || !/^[0-9a-f]{64}$/.test(ratchetPublicKey)) return { ok: false, member: "ratchetPublicKey" };
  if (typeof signature !== "string" || !/^[0-9a-f]{128}$/.test(signature)) return { ok: false, member: "signature" };
  return { ok: true, key: { address, day, generation, ratchetPublicKey, signature } };
}
