// Directory lookups over HTTPS, in interleaved rounds: the bare lookup with
// its inclusion check (the baseline) next to the binding check as the open
// mailbox runs it. Each round of the binding check is one mail check: a
// trust session whose pin is either at the directory's current head, or at
// an older head, so that the round's first check verifies the new head and
// its consistency proof and every later lookup rides the moved pin. A last case gives every check a session of its own, pinned at
// the older head, so that each check fetches and verifies a proof. Beside
// them, the check as it was before cosignatures and owners' signatures
// (todaysCheck) next to today's, both in a warm session (the head and the
// entries already verified once, as a mail check finds the senders it has
// seen) and at first contact (a session of its own per check, nothing pinned
// or verified).
// Built for Node by lookups.vite.config.ts; run by bench/transparency/.
import { createHash } from "node:crypto";
import { performance } from "node:perf_hooks";
import { fetchConsistencyProof, fetchDirectoryEntry } from "../../core/directory/client";
import { verifyEntryProof } from "../../core/directory/merkle";
import { localTreeHeadPins } from "../../core/directory/pins";
import { registrationBody, registrationLeaf } from "../../core/directory/registration";
import type { SignedTreeHead } from "../../core/directory/treeHead";
import { checkDirectoryEntry, type TransparencyOptions } from "../../core/directory/trust";
import { verifiedHeads } from "../../core/directory/verifiedHeads";
import { unsignedLeafBytes } from "../../core/directory/wire";
import { readWitnessPolicy } from "../../core/directory/witnessPolicy";
import { generateKeyBundle } from "../../core/keys";
import { leadingZeroBits, powDifficulty } from "../../core/pow/pow";
import { todaysCheck } from "./todaysCheck";

const baseUrl = process.env.HUSHBOX_BENCH_DIRECTORY!;
const directoryKey = process.env.HUSHBOX_BENCH_DIRECTORY_KEY!;
const mailDomain = process.env.HUSHBOX_BENCH_MAIL_DOMAIN!;
// The witness the benchmark's directory asks to cosign, whose cosignatures every check verifies.
const witnessPolicy = readWitnessPolicy(process.env.HUSHBOX_BENCH_WITNESSES, "1");
const ENTRIES = 256;
const REGISTRATIONS_AT_ONCE = 32;
const LOOKUPS_PER_ROUND = 64;
const ROUNDS = 15;

// Registration's proof of work with the platform's native hash: setting up
// the directory is not what is measured, and the page's solver is slower here.
function solveRegistrationWork(leafBytes: Uint8Array): string {
  const challenge = createHash("sha256").update(leafBytes).digest();
  for (let counter = 0; ; counter++) {
    const digest = createHash("sha256").update(challenge).update(String(counter)).digest();
    if (leadingZeroBits(digest) >= powDifficulty) return String(counter);
  }
}

interface Registration {
  address: string;
  body: string;
}

// All the work is done before the first request leaves: a blocking search
// between requests would stall them, and idle connections, past the
// directory's patience.
async function prepareRegistration(address: string): Promise<Registration> {
  const bundle = await generateKeyBundle();
  const leaf = registrationLeaf(address, bundle);
  return { address, body: registrationBody(leaf, solveRegistrationWork(unsignedLeafBytes(leaf))) };
}

async function register({ address, body }: Registration): Promise<void> {
  const response = await fetch(`${baseUrl}/v1/directory/${encodeURIComponent(address)}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body,
  });
  if (!response.ok) throw new Error(`registration of ${address} failed: ${response.status} ${await response.text()}`);
}

async function registerAll(registrations: Registration[]): Promise<void> {
  for (let start = 0; start < registrations.length; start += REGISTRATIONS_AT_ONCE) {
    await Promise.all(registrations.slice(start, start + REGISTRATIONS_AT_ONCE).map(register));
  }
}

async function currentHead(): Promise<SignedTreeHead> {
  const response = await fetch(`${baseUrl}/v1/directory/tree`);
  if (!response.ok) throw new Error("tree head fetch failed: " + response.status);
  return (await response.json()) as SignedTreeHead;
}

// The pin store as the page keeps it, over an in-memory storage.
function memoryStorage(): Storage {
  const items = new Map<string, string>();
  return {
    get length() {
      return items.size;
    },
    clear: () => items.clear(),
    getItem: (key) => items.get(key) ?? null,
    key: (index) => [...items.keys()][index] ?? null,
    removeItem: (key) => void items.delete(key),
    setItem: (key, value) => void items.set(key, value),
  };
}

type Arm =
  | "baseline"
  | "headNotMoved"
  | "headMoved"
  | "everyCheckFetches"
  | "warmToday"
  | "warmWitnessed"
  | "firstContactToday"
  | "firstContact";
const ARMS: Arm[] = [
  "baseline",
  "headNotMoved",
  "headMoved",
  "everyCheckFetches",
  "warmToday",
  "warmWitnessed",
  "firstContactToday",
  "firstContact",
];

// A mailbox's trust session as the page opens it, its pin at `pinned`, or
// nothing pinned yet.
function trustSession(pinned: SignedTreeHead | null): TransparencyOptions {
  const pins = localTreeHeadPins("reader@" + mailDomain, memoryStorage());
  if (pinned !== null) pins.pin(pinned);
  return {
    pins,
    directoryKey,
    witnessPolicy,
    verified: verifiedHeads(),
    fetchConsistency: (from: number, to: number) => fetchConsistencyProof(from, to, baseUrl),
  };
}

// One lookup of `address` in `arm`, timed; a lookup that does not verify ends the run.
async function timedLookup(arm: Arm, address: string, sessions: Sessions): Promise<number> {
  const started = performance.now();
  if (arm === "baseline") {
    if (!verifyEntryProof(await fetchDirectoryEntry(address, baseUrl))) throw new Error(`inclusion proof for ${address} does not verify`);
  } else if (arm === "warmToday" || arm === "firstContactToday") {
    const session = arm === "warmToday" ? sessions.warmToday : trustSession(null);
    if (!todaysCheck(address, await fetchDirectoryEntry(address, baseUrl), session)) throw new Error(`today's check of ${address} failed`);
  } else if (arm === "warmWitnessed" || arm === "firstContact") {
    const session = arm === "warmWitnessed" ? sessions.warmWitnessed : trustSession(null);
    const check = await checkDirectoryEntry(address, await fetchDirectoryEntry(address, baseUrl), session);
    if (!check.ok) throw new Error(`binding check of ${address} failed: ${check.detail}`);
  } else {
    const session = arm === "everyCheckFetches" ? trustSession(sessions.older) : sessions[arm];
    const check = await checkDirectoryEntry(address, await fetchDirectoryEntry(address, baseUrl), session);
    if (!check.ok) throw new Error(`binding check of ${address} failed: ${check.detail}`);
    if (session.pins.pinned()?.treeSize !== sessions.current.treeSize) throw new Error("the check did not leave the pin at the current head");
  }
  return performance.now() - started;
}

interface Sessions {
  current: SignedTreeHead;
  older: SignedTreeHead;
  headNotMoved: TransparencyOptions;
  headMoved: TransparencyOptions;
  warmToday: TransparencyOptions;
  warmWitnessed: TransparencyOptions;
}

// Sessions at the current head that already verified it, its witnesses'
// cosignatures and every entry of the sample under it, as a session has once
// it has checked those addresses.
async function warmSessions(sample: string[], current: SignedTreeHead): Promise<Pick<Sessions, "warmToday" | "warmWitnessed">> {
  const warmToday = trustSession(current);
  const warmWitnessed = trustSession(current);
  for (const address of sample) {
    const answer = await fetchDirectoryEntry(address, baseUrl);
    const check = await checkDirectoryEntry(address, answer, warmWitnessed);
    if (!todaysCheck(address, answer, warmToday) || !check.ok) throw new Error(`the warm sessions' first check of ${address} failed`);
  }
  return { warmToday, warmWitnessed };
}

// One round: every arm looks up the whole sample, the arms taking turns lookup
// by lookup so that the machine's other work falls on all of them alike; the
// mean per lookup of each arm.
async function timedRound(round: number, sample: string[], current: SignedTreeHead, older: SignedTreeHead): Promise<Record<Arm, number>> {
  const sessions = {
    current,
    older,
    headNotMoved: trustSession(current),
    headMoved: trustSession(older),
    ...(await warmSessions(sample, current)),
  };
  const totals = Object.fromEntries(ARMS.map((arm) => [arm, 0])) as Record<Arm, number>;
  for (const [i, address] of sample.entries()) {
    for (let turn = 0; turn < ARMS.length; turn++) {
      const arm = ARMS[(turn + i + round) % ARMS.length];
      totals[arm] += await timedLookup(arm, address, sessions);
    }
  }
  for (const arm of ARMS) totals[arm] /= sample.length;
  return totals;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

async function main(): Promise<void> {
  const addresses = Array.from({ length: ENTRIES }, (_, i) => `bench-${String(i).padStart(4, "0")}@${mailDomain}`);
  const registrations: Registration[] = [];
  for (const address of addresses) registrations.push(await prepareRegistration(address));
  await registerAll(registrations.slice(0, ENTRIES / 2));
  const older = await currentHead();
  await registerAll(registrations.slice(ENTRIES / 2));
  const current = await currentHead();
  if (older.treeSize >= current.treeSize) throw new Error("the head did not move between the two halves");

  // Spread over the whole tree, old entries and new alike.
  const sample = Array.from({ length: LOOKUPS_PER_ROUND }, (_, i) => addresses[Math.floor((i * ENTRIES) / LOOKUPS_PER_ROUND)]);
  const perLookup = Object.fromEntries(ARMS.map((arm) => [arm, []])) as unknown as Record<Arm, number[]>;
  // Round 0 warms connections and compiled code and is not counted.
  for (let round = 0; round <= ROUNDS; round++) {
    const means = await timedRound(round, sample, current, older);
    if (round > 0) for (const arm of ARMS) perLookup[arm].push(means[arm]);
  }
  const figures = {
    entries: current.treeSize,
    olderTreeSize: older.treeSize,
    lookupsPerRound: LOOKUPS_PER_ROUND,
    rounds: ROUNDS,
    baselineMs: median(perLookup.baseline),
    headNotMovedMs: median(perLookup.headNotMoved),
    headMovedMs: median(perLookup.headMoved),
    everyCheckFetchesMs: median(perLookup.everyCheckFetches),
    warmTodayMs: median(perLookup.warmToday),
    warmWitnessedMs: median(perLookup.warmWitnessed),
    firstContactTodayMs: median(perLookup.firstContactToday),
    firstContactMs: median(perLookup.firstContact),
  };
  console.log("bench:" + JSON.stringify(figures));
}

main().catch((failure: unknown) => {
  const cause = failure instanceof Error && failure.cause !== undefined ? ` (${String(failure.cause)})` : "";
  console.log("bench:" + JSON.stringify({ error: (failure instanceof Error ? failure.message : String(failure)) + cause }));
  process.exitCode = 1;
});
