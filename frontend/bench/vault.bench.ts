// Vault benchmark for a real web view: opening a sealed vault next to the bare key derivation it
// cannot avoid (PBKDF2-SHA-256, 600,000 rounds, by the platform), taking turns in one page.
import { generateKeyBundle, generateRecoveryPhrase } from "../core/keys";
import { openVault, sealVault } from "../core/vault";

export interface VaultBenchmarkResult {
  openVaultMs: number;
  bareDerivationMs: number;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

async function bareDerivation(phrase: string): Promise<void> {
  const material = await crypto.subtle.importKey("raw", new TextEncoder().encode(phrase), "PBKDF2", false, [
    "deriveBits",
  ]);
  const salt = crypto.getRandomValues(new Uint8Array(16));
  await crypto.subtle.deriveBits({ name: "PBKDF2", hash: "SHA-256", salt, iterations: 600_000 }, material, 256);
}

export async function runVaultBenchmark(rounds = 7): Promise<VaultBenchmarkResult> {
  const phrase = generateRecoveryPhrase();
  const sealed = await sealVault(await generateKeyBundle(), phrase);
  const opened: number[] = [];
  const bare: number[] = [];
  for (let round = 0; round < rounds; round++) {
    let start = performance.now();
    await openVault(sealed, phrase);
    opened.push(performance.now() - start);
    start = performance.now();
    await bareDerivation(phrase);
    bare.push(performance.now() - start);
  }
  return { openVaultMs: median(opened), bareDerivationMs: median(bare) };
}
