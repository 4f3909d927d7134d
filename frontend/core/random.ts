// The one source of secret randomness: the platform's secure generator.
import type { Bytes } from "./bytes";

export function randomBytes(length: number): Bytes {
  return crypto.getRandomValues(new Uint8Array(length));
}
