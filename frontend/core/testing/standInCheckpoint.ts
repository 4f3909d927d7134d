// Checkpoints as the stand-in directory and its witnesses sign them, written
// here on Node's own SHA-256 and Ed25519 rather than the client's code.
import { createHash, createPrivateKey, createPublicKey, sign } from "node:crypto";

const ED25519_PKCS8_PREFIX = "302e020100300506032b657004220420";

export const STAND_IN_ORIGIN = "hushbox.test/directory";

export interface Cosigner {
  name: string;
  secretKey: Uint8Array;
  // POSIX seconds.
  time: number;
}

// An Ed25519 secret key of RFC 8032 as Node's crypto takes it.
export function nodePrivateKey(secretKey: Uint8Array) {
  return createPrivateKey({ key: Buffer.from(ED25519_PKCS8_PREFIX + Buffer.from(secretKey).toString("hex"), "hex"), format: "der", type: "pkcs8" });
}

function rawPublicKey(secretKey: Uint8Array): Buffer {
  return createPublicKey(nodePrivateKey(secretKey)).export({ format: "der", type: "spki" }).subarray(-32);
}

function keyId(name: string, signatureType: number, secretKey: Uint8Array): Buffer {
  return createHash("sha256").update(name + "\n").update(Buffer.of(signatureType)).update(rawPublicKey(secretKey)).digest().subarray(0, 4);
}

function signatureLine(name: string, blob: Buffer): string {
  return `\u2014 ${name} ${blob.toString("base64")}\n`;
}

export function checkpointBody(treeSize: number, rootHash: string, origin: string = STAND_IN_ORIGIN): string {
  return `${origin}\n${treeSize}\n${Buffer.from(rootHash, "hex").toString("base64")}\n`;
}

// The directory's signature line over the body, as signed-note writes one for Ed25519.
export function directorySignatureLine(body: string, secretKey: Uint8Array, origin: string = STAND_IN_ORIGIN): string {
  return signatureLine(origin, Buffer.concat([keyId(origin, 0x01, secretKey), sign(null, Buffer.from(body), nodePrivateKey(secretKey))]));
}

// A cosignature/v1 line: key ID, the time as 8 bytes big-endian, then the
// signature over the header line, the time line and the body.
export function cosignatureLine(body: string, { name, secretKey, time }: Cosigner): string {
  const timeBytes = Buffer.alloc(8);
  timeBytes.writeBigUInt64BE(BigInt(time));
  const message = Buffer.from(`cosignature/v1\ntime ${time}\n${body}`);
  return signatureLine(name, Buffer.concat([keyId(name, 0x04, secretKey), timeBytes, sign(null, message, nodePrivateKey(secretKey))]));
}

export function signedCheckpoint(body: string, lines: string[]): string {
  return body + "\n" + lines.join("");
}
