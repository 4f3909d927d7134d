// The binding check as it was before heads needed their witnesses'
// cosignatures and leaves their owner's signature: the entry's leaf proven
// into a head the directory signed, that head the session's pin or pinned as
// its first. The benchmark's baseline only: its sessions never see the head
// move, so it fetches no consistency proof and refuses a head that moved.
import { fromHex, toHex } from "../../core/bytes";
import { signingKeyProblem } from "../../core/crypto/ed25519";
import { entryLeafHash, verifyStrictInclusionProof } from "../../core/directory/merkle";
import { type SignedTreeHead, verifyTreeHead } from "../../core/directory/treeHead";
import type { TransparencyOptions } from "../../core/directory/trust";
import { readCheckedEntry } from "../../core/directory/wire";

export function todaysCheck(address: string, answer: unknown, { pins, directoryKey, verified }: TransparencyOptions): boolean {
  const read = readCheckedEntry(answer);
  if (!read.ok || read.entry.address !== address || signingKeyProblem(fromHex(read.entry.signingPublicKey)) !== null) return false;
  const { proof } = read.entry;
  const head = proof.signedTreeHead;
  const leafHash = entryLeafHash(read.entry);
  if (toHex(leafHash) !== proof.merkleLeafHash || proof.treeSize !== head.treeSize || proof.rootHash !== head.rootHash) return false;
  if (!verifyStrictInclusionProof(proof.leafIndex, head.treeSize, leafHash, proof.hashes, head.rootHash)) return false;
  const pinned = pins.pinned();
  if (pinned !== null && isSameSignedHead(pinned, head)) return true;
  if (pinned !== null || directoryKey === undefined) return false;
  if (!verified?.signatureVerified(head, directoryKey)) {
    if (!verifyTreeHead(head, directoryKey)) return false;
    verified?.rememberSignature(head, directoryKey);
  }
  pins.pin(head);
  return true;
}

function isSameSignedHead(a: SignedTreeHead, b: SignedTreeHead): boolean {
  return a.treeSize === b.treeSize && a.rootHash === b.rootHash && a.timestamp === b.timestamp && a.signature === b.signature;
}
