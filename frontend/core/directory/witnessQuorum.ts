// Whether a head's checkpoint is the directory's and enough independent
// witnesses cosigned it: the directory alone could log a second entry for
// an address that exists, but not without an auditing witness signing that.
import { bytesEqual, fromHex, utf8Encode } from "../bytes";
import { verifyEd25519 } from "../crypto/ed25519";
import { checkpointText, type NoteSignature, noteKeyId, readSignedNote } from "./checkpointNote";
import type { Witness, WitnessPolicy } from "./witnessPolicy";

export interface CheckpointKeys {
  origin: string;
  directoryKey: Uint8Array;
  policy: WitnessPolicy;
}

export type CheckpointFailure =
  | "malformed"
  | "other-tree"
  | "unsigned"
  | "bad-signature"
  | "bad-cosignature"
  | "not-witnessed";

// Milliseconds since the epoch of the newest cosignature by an auditing
// witness of the quorum.
export type CheckpointCheck = { ok: true; auditedAt: number } | { ok: false; failure: CheckpointFailure };

// signed-note §Signature types.
const ED25519_NOTE_SIGNATURE = 0x01;
const ED25519_COSIGNATURE = 0x04;
const SIGNATURE_BYTES = 64;
const TIME_BYTES = 8;

interface KnownKey {
  keyName: string;
  keyId: Uint8Array;
  publicKey: Uint8Array;
}

function signedBy(signature: NoteSignature, key: KnownKey): boolean {
  return signature.keyName === key.keyName && bytesEqual(signature.keyId, key.keyId);
}

// Lines of unknown keys are ignored, as signed-note says, so a note may carry
// the cosignatures of witnesses this deployment does not know.
export function verifyCheckpoint(
  checkpoint: unknown,
  head: { treeSize: number; rootHash: string },
  { origin, directoryKey, policy }: CheckpointKeys,
): CheckpointCheck {
  const read = readSignedNote(checkpoint);
  if (!read.ok) return { ok: false, failure: "malformed" };
  const { text, signatures } = read.note;
  if (text !== checkpointText(origin, head.treeSize, fromHex(head.rootHash))) return { ok: false, failure: "other-tree" };
  const message = utf8Encode(text);

  const directory = { keyName: origin, keyId: noteKeyId(origin, ED25519_NOTE_SIGNATURE, directoryKey), publicKey: directoryKey };
  const directoryLines = signatures.filter((signature) => signedBy(signature, directory));
  if (directoryLines.length === 0) return { ok: false, failure: "unsigned" };
  if (!directoryLines.every((line) => verifies(directoryKey, message, line.signature))) return { ok: false, failure: "bad-signature" };

  const cosigned = new Set<Witness>();
  let auditedAt: number | null = null;
  for (const witness of policy.witnesses) {
    const publicKey = fromHex(witness.publicKey);
    // The directory's own key vouches for nothing as a witness.
    if (bytesEqual(publicKey, directoryKey)) continue;
    const key = { keyName: witness.name, keyId: noteKeyId(witness.name, ED25519_COSIGNATURE, publicKey), publicKey };
    for (const line of signatures.filter((signature) => signedBy(signature, key))) {
      const time = cosignatureTime(line, key, text);
      // signed-note §Signatures: a known key whose signature fails rejects the note.
      if (time === null) return { ok: false, failure: "bad-cosignature" };
      cosigned.add(witness);
      if (witness.audits) auditedAt = Math.max(auditedAt ?? 0, time);
    }
  }
  if (cosigned.size < policy.quorum || auditedAt === null) return { ok: false, failure: "not-witnessed" };
  return { ok: true, auditedAt };
}

// tlog-cosignature §Format and §Ed25519 signed message: an 8-byte big-endian
// POSIX time, then the signature of "cosignature/v1", the time line and the
// note text. The time in milliseconds, or null when the line does not verify.
function cosignatureTime(line: NoteSignature, key: KnownKey, text: string): number | null {
  if (line.signature.length !== TIME_BYTES + SIGNATURE_BYTES) return null;
  const seconds = new DataView(line.signature.buffer, line.signature.byteOffset, TIME_BYTES).getBigUint64(0);
  // Larger than 2^63 - 1 is no time; beyond safe milliseconds it is no time this client meets.
  if (seconds * 1000n > BigInt(Number.MAX_SAFE_INTEGER)) return null;
  const message = utf8Encode(`cosignature/v1\ntime ${seconds}\n${text}`);
  return verifies(key.publicKey, message, line.signature.slice(TIME_BYTES)) ? Number(seconds) * 1000 : null;
}

function verifies(publicKey: Uint8Array, message: Uint8Array, signature: Uint8Array): boolean {
  try {
    return signature.length === SIGNATURE_BYTES && verifyEd25519(publicKey, message, signature);
  } catch {
    return false;
  }
}
