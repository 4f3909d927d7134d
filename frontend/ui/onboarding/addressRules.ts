// What a new user may claim: the local part as typed, trimmed and
// lower-cased, 3 to 63 letters, digits, dots and hyphens, with a letter or
// digit at each end.
import { mailDomain } from "../../core/settings";

const LOCAL_PART_PATTERN = /^[a-z0-9](?:[a-z0-9.-]{0,61}[a-z0-9])?$/;
const MIN_LOCAL_PART_LENGTH = 3;

export function normaliseLocalPart(input: string): string {
  return input.trim().toLowerCase();
}

export function isValidLocalPart(localPart: string): boolean {
  return localPart.length >= MIN_LOCAL_PART_LENGTH && LOCAL_PART_PATTERN.test(localPart);
}

export function fullAddress(localPart: string): string {
  return localPart + "@" + mailDomain;
}
