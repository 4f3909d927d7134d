// Client of the relay, the onion service that stores sealed messages in
// mailboxes named by tokens: delivery behind a proof of work, and the owner's
// paged poll and deletion, each proven with the mailbox's ratchet key.
import { x25519 } from "@noble/curves/ed25519.js";
import { hkdf } from "@noble/hashes/hkdf.js";
import { hmac } from "@noble/hashes/hmac.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { type Bytes, fromBase64, fromHex, sha256Concat, toBase64, toHex, utf8Encode } from "./bytes";
import { isHash } from "./directory/wire";
import { type FetchResponse, jsonOrEmpty, onionAwareFetch } from "./fetch";
import type { KeyBundle, KeyPair } from "./keys";
import { powDifficulty } from "./pow/pow";
import { askedPrice, sendPaid } from "./pricedRequest";
import { solve } from "./pow/powSolver";
import { relayBaseUrl } from "./settings";
import { RELAY_TIMEOUT_MS } from "./timeLimits";

// toHex of SHA-256 of the owner's raw X25519 ratchet public key.
export type MailboxToken = string;

const FRAME_HEADER_BYTES = 4;

export async function mailboxToken(ratchetPublicKeyHex: string): Promise<MailboxToken> {
  return toHex(await sha256Concat(fromHex(ratchetPublicKeyHex)));
}

// The most leading zero bits this client searches for: the reference relay asks
// at most 29 with its default limits (its largest blob in a nearly full store).
// A relay asking for more is answered with a lesser proof and refuses it.
export const MAX_DELIVERY_BITS = 30;

const DELIVERY_TIMED_OUT = "relay delivery failed: timed out";

// Bits a relay named, when this client will search for them: never fewer than
// powDifficulty, the least any relay takes.
function searchableBits(value: unknown): number | null {
  if (typeof value !== "number" || !Number.isInteger(value) || value > MAX_DELIVERY_BITS) return null;
  return Math.max(value, powDifficulty);
}

// Asks the relay's price, solves to it and delivers. The relay prices a
// delivery by the blob's size and its own fullness; one that does not say (or
// says what cannot be searched) gets powDifficulty.
export async function deliverToRelay(token: MailboxToken, message: Uint8Array, baseUrl: string = relayBaseUrl): Promise<void> {
  const blobDigest = await sha256Concat(message);
  const priceUrl = baseUrl + "/v1/relay/difficulty?size=" + message.length;
  const bits = (await askedPrice(priceUrl, relayLimit(DELIVERY_TIMED_OUT), searchableBits)) ?? powDifficulty;
  const { response, errorBody } = await sendPaid(bits, searchableBits, async (paid) => {
    const nonce = await solve({ token, blobDigest, difficulty: paid });
    return postJson(baseUrl + "/v1/relay/deliver", { token, blob: toBase64(message), nonce }, DELIVERY_TIMED_OUT);
  });
  if (response.ok) return;
  throw new Error("relay delivery failed: " + response.status + " " + JSON.stringify(errorBody));
}

// A stored payload as the owner's poll gives it, with the digest its deletion names.
export interface PolledBlob {
  payload: Bytes;
  digest: string;
}

const OWNER_KEY_INFO = utf8Encode("hushbox relay owner v1");

// The relay's current challenge key, 64 lower-case hex digits.
export async function fetchRelayKey(baseUrl: string = relayBaseUrl): Promise<string> {
  const response = await onionAwareFetch(baseUrl + "/v1/relay/challenge", { timeLimit: relayLimit("relay challenge failed: timed out") });
  if (!response.ok) throw new Error("relay challenge failed: " + response.status);
  const relayKey = ((await response.json()) as { relayKey?: unknown } | null)?.relayKey;
  if (!isHash(relayKey)) throw new Error("relay challenge answer has no relayKey");
  return relayKey;
}

// Proves to the relay that this ratchet key pair owns its mailbox: hex
// HMAC-SHA-256 of the message under HKDF-SHA-256 of the X25519 agreement
// between the ratchet key and the relay's challenge key.
export function ownerProof(owner: KeyPair, relayKey: string, message: string): string {
  const shared = x25519.getSharedSecret(owner.secretKey, fromHex(relayKey));
  const key = hkdf(sha256, shared, new Uint8Array(0), OWNER_KEY_INFO, 32);
  return toHex(hmac(sha256, key, utf8Encode(message)));
}

// The challenge key last taken from each relay. The relay accepts a key for
// two of its periods, so polls and deletions reuse it rather than spend a
// round trip through Tor on a new challenge each time.
const relayKeys = new Map<string, string>();

async function relayKeyOf(baseUrl: string): Promise<string> {
  const known = relayKeys.get(baseUrl);
  if (known !== undefined) return known;
  const fresh = await fetchRelayKey(baseUrl);
  relayKeys.set(baseUrl, fresh);
  return fresh;
}

// The relay's refusal of a key it no longer accepts: 403 with this code.
const RELAY_KEY_EXPIRED = "relay-key-expired";

async function refusesExpiredKey(response: FetchResponse): Promise<boolean> {
  if (response.status !== 403) return false;
  const body = await jsonOrEmpty(response);
  return typeof body === "object" && body !== null && (body as { code?: unknown }).code === RELAY_KEY_EXPIRED;
}

// Sends an owner request under the relay's current key as last known; when
// the relay says that key has expired, takes a new challenge and sends once more.
async function sendAsOwner(baseUrl: string, send: (relayKey: string) => Promise<FetchResponse>): Promise<FetchResponse> {
  const response = await send(await relayKeyOf(baseUrl));
  if (!(await refusesExpiredKey(response))) return response;
  relayKeys.delete(baseUrl);
  return send(await relayKeyOf(baseUrl));
}

async function ownerIdentity(owner: KeyPair) {
  const publicKey = toHex(owner.publicKey);
  return { token: await mailboxToken(publicKey), publicKey };
}

function relayLimit(failure: string) {
  return { ms: RELAY_TIMEOUT_MS, failure };
}

function postJson(url: string, body: unknown, timedOut: string): Promise<FetchResponse> {
  return onionAwareFetch(url, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
    timeLimit: relayLimit(timedOut),
  });
}

const pollMessage = (token: string, relayKey: string, after: string) => ["poll", token, relayKey, after].join("\n");
const deleteMessage = (token: string, relayKey: string, digests: string[]) => ["delete", token, relayKey, digests.join(",")].join("\n");

interface MailboxPage {
  blobs: PolledBlob[];
  next: string | null;
}

// One mailbox's page as the relay answers it; `failure` starts each refusal's text.
async function readPage(answer: { blobs?: unknown; next?: unknown } | null, failure: string): Promise<MailboxPage> {
  const blobs = answer?.blobs;
  if (!Array.isArray(blobs)) throw new Error(failure + " has no blobs array");
  const payloads = blobs.map((blob: unknown) => {
    if (typeof blob !== "string") throw new Error(failure + " holds a blob that is not text");
    return unframeBlob(fromBase64(blob));
  });
  const next = answer?.next;
  if (next !== null && typeof next !== "string") throw new Error(failure + " has no next text");
  return { blobs: await Promise.all(payloads.map(async (payload) => ({ payload, digest: toHex(await sha256Concat(payload)) }))), next };
}

function readCount(answer: { deleted?: unknown } | null): number {
  const deleted = answer?.deleted;
  if (typeof deleted !== "number") throw new Error("relay deletion answer has no count");
  return deleted;
}

// The owner's mailbox page by page, oldest first; each page's payloads come
// with their SHA-256 digests. A failure of any element fails the poll.
export async function* pollMailboxPages(bundle: KeyBundle, baseUrl: string = relayBaseUrl): AsyncGenerator<PolledBlob[]> {
  const owner = bundle.ratchet;
  const { token, publicKey } = await ownerIdentity(owner);
  let after = "";
  while (true) {
    const response = await sendAsOwner(baseUrl, (relayKey) => {
      const mac = ownerProof(owner, relayKey, pollMessage(token, relayKey, after));
      return postJson(baseUrl + "/v1/relay/poll", { token, publicKey, relayKey, after, mac }, "relay poll failed: timed out");
    });
    if (!response.ok) throw new Error("relay poll failed: " + response.status);
    const page = await readPage((await response.json()) as { blobs?: unknown; next?: unknown } | null, "relay poll answer");
    yield page.blobs;
    if (page.next === null) return;
    after = page.next;
  }
}

// Deletes stored payloads of the owner's mailbox by digest; gives how many went.
export async function deleteFromMailbox(bundle: KeyBundle, digests: string[], baseUrl: string = relayBaseUrl): Promise<number> {
  const owner = bundle.ratchet;
  const { token, publicKey } = await ownerIdentity(owner);
  const response = await sendAsOwner(baseUrl, (relayKey) => {
    const mac = ownerProof(owner, relayKey, deleteMessage(token, relayKey, digests));
    return postJson(baseUrl + "/v1/relay/delete", { token, publicKey, relayKey, digests, mac }, "relay deletion failed: timed out");
  });
  if (!response.ok) throw new Error("relay deletion failed: " + response.status);
  return readCount((await response.json()) as { deleted?: unknown } | null);
}

// The most mailboxes the relay takes in one batch request.
export const MAX_BATCH_MAILBOXES = 32;

// What a batch answers for one mailbox: its outcome, or the relay's refusal of
// that mailbox's proof alone (the others are answered all the same).
export type MailboxOutcome<T> = { token: MailboxToken } & ({ refused: false; value: T } | { refused: true; error: string });

interface BatchMailbox {
  owner: KeyPair;
  token: MailboxToken;
  publicKey: string;
}

async function batchMailboxes(owners: KeyPair[]): Promise<BatchMailbox[]> {
  if (owners.length === 0 || owners.length > MAX_BATCH_MAILBOXES) {
    throw new Error("a relay batch holds 1 to " + MAX_BATCH_MAILBOXES + " mailboxes");
  }
  const mailboxes = await Promise.all(owners.map(async (owner) => ({ owner, ...(await ownerIdentity(owner)) })));
  if (new Set(mailboxes.map((mailbox) => mailbox.token)).size !== mailboxes.length) throw new Error("a relay batch names a mailbox twice");
  return mailboxes;
}

// Sends one owner request for several mailboxes and gives the answer's entry
// of each, in request order; an answer naming other mailboxes fails it all.
async function sendBatch<M extends BatchMailbox>(
  baseUrl: string,
  path: string,
  failure: string,
  mailboxes: M[],
  entryOf: (mailbox: M, relayKey: string) => Record<string, unknown>,
): Promise<Array<Record<string, unknown>>> {
  const response = await sendAsOwner(baseUrl, (relayKey) =>
    postJson(baseUrl + path, { relayKey, mailboxes: mailboxes.map((mailbox) => entryOf(mailbox, relayKey)) }, failure + ": timed out"),
  );
  if (!response.ok) throw new Error(failure + ": " + response.status);
  const entries = ((await response.json()) as { mailboxes?: unknown } | null)?.mailboxes;
  const matches =
    Array.isArray(entries) &&
    entries.length === mailboxes.length &&
    entries.every((entry: unknown, i) => typeof entry === "object" && entry !== null && (entry as { token?: unknown }).token === mailboxes[i].token);
  if (!matches) throw new Error(failure + ": the answer does not name the mailboxes asked for");
  return entries as Array<Record<string, unknown>>;
}

async function outcomeOf<T>(token: MailboxToken, entry: Record<string, unknown>, read: () => Promise<T>): Promise<MailboxOutcome<T>> {
  if (typeof entry.error === "string") return { token, refused: true, error: entry.error };
  return { token, refused: false, value: await read() };
}

// Several owners' mailboxes in one request per page: each page gives, per
// mailbox still being read, its next blobs with their digests. The relay
// shares one page's budget among them, so a mailbox may get no blobs on a page
// and come again on the next; pages follow until every mailbox is read to its
// end or refused.
export async function* pollMailboxBatch(owners: KeyPair[], baseUrl: string = relayBaseUrl): AsyncGenerator<Array<MailboxOutcome<PolledBlob[]>>> {
  let pending = (await batchMailboxes(owners)).map((mailbox) => ({ ...mailbox, after: "" }));
  while (pending.length > 0) {
    const entries = await sendBatch(baseUrl, "/v1/relay/poll-batch", "relay poll failed", pending, (mailbox, relayKey) => ({
      token: mailbox.token,
      publicKey: mailbox.publicKey,
      after: mailbox.after,
      mac: ownerProof(mailbox.owner, relayKey, pollMessage(mailbox.token, relayKey, mailbox.after)),
    }));
    const pages = await Promise.all(pending.map((mailbox, i) => outcomeOf(mailbox.token, entries[i], () => readPage(entries[i], "relay poll answer"))));
    const continuing = pending.flatMap((mailbox, i) => {
      const page = pages[i];
      return !page.refused && page.value.next !== null ? [{ ...mailbox, after: page.value.next }] : [];
    });
    // The relay gives at least one blob a page while any remain: a page of none
    // that still goes on would be asked again forever.
    if (continuing.length > 0 && pages.every((page) => page.refused || page.value.blobs.length === 0)) {
      throw new Error("relay poll answer gives no blobs yet has more");
    }
    yield pages.map((page) => (page.refused ? page : { token: page.token, refused: false, value: page.value.blobs }));
    pending = continuing;
  }
}

// Deletes stored payloads by digest from several owners' mailboxes in one
// request; gives per mailbox how many went.
export async function deleteFromMailboxes(
  deletions: Array<{ owner: KeyPair; digests: string[] }>,
  baseUrl: string = relayBaseUrl,
): Promise<Array<MailboxOutcome<number>>> {
  const mailboxes = (await batchMailboxes(deletions.map((deletion) => deletion.owner))).map((mailbox, i) => ({ ...mailbox, digests: deletions[i].digests }));
  const entries = await sendBatch(baseUrl, "/v1/relay/delete-batch", "relay deletion failed", mailboxes, (mailbox, relayKey) => ({
    token: mailbox.token,
    publicKey: mailbox.publicKey,
    digests: mailbox.digests,
    mac: ownerProof(mailbox.owner, relayKey, deleteMessage(mailbox.token, relayKey, mailbox.digests)),
  }));
  return Promise.all(mailboxes.map((mailbox, i) => outcomeOf(mailbox.token, entries[i], async () => readCount(entries[i]))));
}

// A frame is a big-endian 32-bit payload length, the payload, then whatever
// padding the relay adds. A length beyond the frame gives what is there.
export function unframeBlob(frame: Bytes): Bytes {
  if (frame.length < FRAME_HEADER_BYTES) throw new Error("relay frame shorter than 4 bytes");
  const length = new DataView(frame.buffer, frame.byteOffset, frame.byteLength).getUint32(0);
  return frame.slice(FRAME_HEADER_BYTES, FRAME_HEADER_BYTES + length);
}
