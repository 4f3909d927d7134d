// The key material backups are sealed under: the words' BIP-39 seed, held
// by the platform as a non-extractable HKDF key. The vault keeps one while it
// is open, so a backup can be saved without the words being kept or asked
// again; opening a backup makes one from the words typed.
import type { Bytes } from "../bytes";
import { phraseToSeedNative } from "../keys";

export async function backupKeyFromSeed(seed: Bytes): Promise<CryptoKey> {
  return crypto.subtle.importKey("raw", seed, "HKDF", false, ["deriveKey", "deriveBits"]);
}

export async function backupKeyFromPhrase(phrase: string): Promise<CryptoKey> {
  const seed = await phraseToSeedNative(phrase);
  try {
    return await backupKeyFromSeed(seed);
  } finally {
    seed.fill(0);
  }
}
