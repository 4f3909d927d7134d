// One mail check as the inbox runs it, in a real web view, against the
// reference relay and directory on loopback (the web view's own fetch, no
// Tor): the store already holds 50 messages of this identity and the relay
// holds 10 new ones. Measured: the check (poll, open, label, keep, delete)
// and the listing the inbox draws after it. The baseline is the same check
// keeping its mail in memory. Rounds take turns, each arm going first in
// every other round; after each round the 10 new messages are forgotten
// again, unmeasured, so every round starts from 50.
import { openMailStore } from "../../core/mailStore";
import { localTreeHeadPins } from "../../core/directory/pins";
import { verifiedHeads } from "../../core/directory/verifiedHeads";
import { checkMail, coreMailServices, type InboxItem, type MailKeeper } from "../../ui/inbox/checkMail";
import { isGoodLabel } from "../../ui/inbox/trustLabel";
import type { TrustSession } from "../../core/directory/trust";
import { deliverMail, type Identity, registeredIdentity } from "../identities";
import { median } from "../median";
import { relayHolds } from "../relayHolds";
import { memoryMail } from "./memoryKeeper";

const STORED = 50;
const NEW = 10;
const SENDERS = 5;
const ROUNDS = 21;

// Where each arm's time went, per check.
interface Split {
  totalMs: number;
  keptMs: number;
  keepMs: number;
  listMs: number;
}

interface Arm {
  keeper: MailKeeper;
  list(): Promise<InboxItem[]>;
  forget(digests: string[]): Promise<void>;
}

export interface MailCheckBenchmarkResult {
  stored: number;
  fresh: number;
  rounds: number;
  store: Split;
  memory: Split;
  // The median over rounds of each round's store ÷ memory.
  roundRatio: number;
}

// Adds up the time spent in the keeper's calls within one check.
function timedKeeper(keeper: MailKeeper, split: Split): MailKeeper {
  return {
    async kept(digests) {
      const start = performance.now();
      try {
        return await keeper.kept(digests);
      } finally {
        split.keptMs += performance.now() - start;
      }
    },
    async keep(items, standIn) {
      const start = performance.now();
      try {
        return await keeper.keep(items, standIn);
      } finally {
        split.keepMs += performance.now() - start;
      }
    },
  };
}

async function timedCheck(arm: Arm, owner: Identity, trust: TrustSession): Promise<Split> {
  const split: Split = { totalMs: 0, keptMs: 0, keepMs: 0, listMs: 0 };
  const start = performance.now();
  await checkMail(owner.bundle, owner.address, coreMailServices(trust), timedKeeper(arm.keeper, split));
  const listStart = performance.now();
  const listed = await arm.list();
  const end = performance.now();
  split.totalMs = end - start;
  split.listMs = end - listStart;
  // A round that did not go the whole way would flatter one arm: every message listed and verified, the relay emptied.
  if (listed.length !== STORED + NEW) throw new Error(`listed ${listed.length} messages, not ${STORED + NEW}`);
  for (const item of listed) {
    if (item.envelope === null || !isGoodLabel(item.label)) throw new Error(`message ${item.digest} is not verified`);
  }
  if ((await relayHolds([owner.bundle.ratchet])) !== 0) throw new Error("the relay still holds mail after the check");
  await arm.forget(listed.slice(0, NEW).map((item) => item.digest));
  return split;
}

export async function runMailCheckBenchmark(): Promise<MailCheckBenchmarkResult> {
  const senders: Identity[] = [];
  for (let index = 0; index < SENDERS; index++) senders.push(await registeredIdentity(`sender-${String.fromCharCode(97 + index)}`));
  const owner = await registeredIdentity("owner");
  const trust: TrustSession = { pins: localTreeHeadPins(owner.address), verified: verifiedHeads(), headsChecked: () => undefined };

  // The store is filled by a check of its own, as the inbox fills it; the memory arm gets the same messages.
  const mail = await openMailStore<InboxItem>(owner.address, owner.bundle);
  const store: Arm = {
    keeper: { kept: (digests) => mail.kept(digests), keep: (items, standIn) => mail.addMany(items, standIn) },
    list: () => mail.list(),
    forget: async (digests) => {
      for (const digest of digests) await mail.delete(digest);
    },
  };
  const kept = memoryMail();
  const memory: Arm = {
    keeper: kept,
    list: async () => kept.list(),
    forget: async (digests) => digests.forEach(kept.delete),
  };
  await deliverMail(STORED, senders, owner, "stored");
  await checkMail(owner.bundle, owner.address, coreMailServices(trust), store.keeper);
  const stored = await mail.list();
  if (stored.length !== STORED) throw new Error(`the store holds ${stored.length} messages, not ${STORED}`);
  await kept.keep([...stored].reverse(), (item) => item);

  const splits: Record<"store" | "memory", Split[]> = { store: [], memory: [] };
  const arms = { store, memory };
  // The first round warms both arms and is not counted.
  for (let round = 0; round <= ROUNDS; round++) {
    const order = round % 2 === 0 ? (["store", "memory"] as const) : (["memory", "store"] as const);
    for (const name of order) {
      await deliverMail(NEW, senders, owner, `${round}`);
      const split = await timedCheck(arms[name], owner, trust);
      if (round > 0) splits[name].push(split);
    }
  }
  const summary = (list: Split[]): Split => ({
    totalMs: median(list.map((split) => split.totalMs)),
    keptMs: median(list.map((split) => split.keptMs)),
    keepMs: median(list.map((split) => split.keepMs)),
    listMs: median(list.map((split) => split.listMs)),
  });
  return {
    stored: STORED,
    fresh: NEW,
    rounds: ROUNDS,
    store: summary(splits.store),
    memory: summary(splits.memory),
    roundRatio: median(splits.store.map((split, index) => split.totalMs / splits.memory[index].totalMs)),
  };
}
