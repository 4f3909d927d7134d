// Client of the relay, the onion service that stores sealed messages in
// mailboxes named by tokens: delivery behind a proof of work, and polling.
import { type Bytes, fromBase64, fromHex, sha256Concat, toBase64, toHex } from "./bytes";
import { onionAwareFetch } from "./fetch";
import { powDifficulty } from "./pow";
import { solveDeliveryProofOfWork } from "./powSolver";
import { relayBaseUrl } from "./settings";

export { leadingZeroBits, powDifficulty, solveProofOfWork } from "./pow";

// toHex of SHA-256 of the owner's raw X25519 ratchet public key.
export type MailboxToken = string;

const FRAME_HEADER_BYTES = 4;

export async function mailboxToken(ratchetPublicKeyHex: string): Promise<MailboxToken> {
  return toHex(await sha256Concat(fromHex(ratchetPublicKeyHex)));
}

export async function deliverToRelay(token: MailboxToken, message: Uint8Array, baseUrl: string = relayBaseUrl): Promise<void> {
  const nonce = await solveDeliveryProofOfWork(token, await sha256Concat(message), powDifficulty);
  const response = await onionAwareFetch(baseUrl + "/v1/relay/deliver", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ token, blob: toBase64(message), nonce }),
  });
  if (response.ok) return;
  let errorBody: unknown = {};
  try {
    errorBody = await response.json();
  } catch {
    // A body that is not JSON is reported as the empty object.
  }
  throw new Error("relay delivery failed: " + response.status + " " + JSON.stringify(errorBody));
}

export async function pollRelay(token: MailboxToken, baseUrl: string = relayBaseUrl): Promise<Bytes[]> {
  const response = await onionAwareFetch(baseUrl + "/v1/relay/poll/" + token);
  if (!response.ok) throw new Error("relay poll failed: " + response.status);
  const answer = await response.json();
  const blobs = (answer as { blobs?: unknown } | null)?.blobs;
  if (!Array.isArray(blobs)) throw new Error("relay poll answer has no blobs array");
  return blobs.map((blob: unknown) => {
    if (typeof blob !== "string") throw new Error("relay poll answer holds a blob that is not text");
    return unframeBlob(fromBase64(blob));
  });
}

// A frame is a big-endian 32-bit payload length, the payload, then whatever
// padding the relay adds. A length beyond the frame gives what is there.
export function unframeBlob(frame: Bytes): Bytes {
  if (frame.length < FRAME_HEADER_BYTES) throw new Error("relay frame shorter than 4 bytes");
  const length = new DataView(frame.buffer, frame.byteOffset, frame.byteLength).getUint32(0);
  return frame.slice(FRAME_HEADER_BYTES, FRAME_HEADER_BYTES + length);
}
