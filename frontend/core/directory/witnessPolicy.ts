// The witnesses a deployment trusts to cosign the directory's heads, and how
// many of them must: read from the settings compiled into the build.

export interface Witness {
  // Its key name in notes.
  name: string;
  // Ed25519, 64 lower-case hexadecimal digits.
  publicKey: string;
  // True for a witness that replays every new entry and checks one
  // registration per address; false for one that checks consistency only.
  audits: boolean;
}

export interface WitnessPolicy {
  witnesses: readonly Witness[];
  quorum: number;
}

// Settings that cannot be read name no witness, so no head is trusted: the
// build's own check refuses such a deployment long before this.
const NO_WITNESSES: WitnessPolicy = { witnesses: [], quorum: 1 };
const KEY_HEX = /^[0-9a-f]{64}$/;
const QUORUM = /^[1-9][0-9]{0,2}$/;

function isWitness(value: unknown): value is Witness {
  if (typeof value !== "object" || value === null) return false;
  const { name, publicKey, audits } = value as Record<string, unknown>;
  return typeof name === "string" && name.length > 0 && typeof publicKey === "string" && KEY_HEX.test(publicKey) && typeof audits === "boolean";
}

export function readWitnessPolicy(witnessesJson: string | undefined, quorumText: string | undefined): WitnessPolicy {
  if (witnessesJson === undefined || quorumText === undefined || !QUORUM.test(quorumText)) return NO_WITNESSES;
  let witnesses: unknown;
  try {
    witnesses = JSON.parse(witnessesJson);
  } catch {
    return NO_WITNESSES;
  }
  if (!Array.isArray(witnesses) || !witnesses.every(isWitness)) return NO_WITNESSES;
  return { witnesses: witnesses.map(({ name, publicKey, audits }) => ({ name, publicKey, audits })), quorum: Number(quorumText) };
}
