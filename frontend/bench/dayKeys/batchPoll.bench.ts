// A mail check of an identity with day keys, which polls the mailboxes of
// its keys from 8 days ago to tomorrow (10) in one batch request a page and
// deletes through one batch, next to the same check of an older identity
// through the one-mailbox poll and deletion that every check made before day
// keys. Each check finds 10 new messages in today's mailbox, where senders
// deliver them (delivered before the check, unmeasured), and opens, labels
// and keeps them in memory, so that the arms differ only in their polls.
// Rounds take turns, each arm going first in every other round.
import { utcDay } from "../../core/dayKeys/dayKey";
import { polledPairs } from "../../core/dayKeys/dayKeyRing";
import { DAYS_KEPT_AFTER } from "../../core/dayKeys/dayWindows";
import { localTreeHeadPins } from "../../core/directory/pins";
import type { TrustSession } from "../../core/directory/trust";
import { verifiedHeads } from "../../core/directory/verifiedHeads";
import type { KeyBundle, KeyPair } from "../../core/keys";
import { deleteFromMailbox, pollMailboxPages } from "../../core/relay";
import { checkMail, coreMailServices, type MailServices } from "../../ui/inbox/checkMail";
import { isGoodLabel } from "../../ui/inbox/trustLabel";
import { dayKeyIdentity, deliverMail, type Identity, registeredIdentity } from "../identities";
import { median } from "../median";
import { memoryMail } from "../mail/memoryKeeper";
import { relayHolds } from "../relayHolds";

const MAILBOXES = 10;
const NEW = 10;
const SENDERS = 5;
const ROUNDS = 21;

export interface BatchPollBenchmarkResult {
  mailboxes: number;
  fresh: number;
  rounds: number;
  batchMs: number;
  singleMs: number;
  // The median over rounds of each round's batch ÷ single.
  roundRatio: number;
}

interface Arm {
  owner: Identity;
  services: MailServices;
  polled: KeyPair[];
}

function session(address: string): TrustSession {
  return { pins: localTreeHeadPins(address), verified: verifiedHeads(), headsChecked: () => undefined };
}

// The check as it polled before batches: each mailbox on its own, page by page, and its own deletion.
function oneMailboxServices(bundle: KeyBundle, trust: TrustSession): MailServices {
  return {
    ...coreMailServices(trust),
    async *pollPages(owners) {
      for (const owner of owners) {
        for await (const page of pollMailboxPages({ ...bundle, ratchet: owner })) yield page.map((blob) => ({ ...blob, owner }));
      }
    },
    deleteFromRelay: (deletions) =>
      Promise.all(deletions.map(({ owner, digests }) => deleteFromMailbox({ ...bundle, ratchet: owner }, digests))),
  };
}

async function timedCheck(arm: Arm): Promise<number> {
  const kept = memoryMail();
  const start = performance.now();
  await checkMail(arm.owner.bundle, arm.owner.address, arm.services, kept);
  const elapsed = performance.now() - start;
  // A check that did not go the whole way would flatter its arm: every message kept and verified, the relay emptied.
  const listed = kept.list();
  if (listed.length !== NEW) throw new Error(`${arm.owner.address} kept ${listed.length} messages, not ${NEW}`);
  for (const item of listed) {
    if (item.envelope === null || !isGoodLabel(item.label)) throw new Error(`message ${item.digest} is not verified`);
  }
  if ((await relayHolds(arm.polled)) !== 0) throw new Error("the relay still holds mail after the check");
  return elapsed;
}

export async function runBatchPollBenchmark(): Promise<BatchPollBenchmarkResult> {
  const senders: Identity[] = [];
  for (let index = 0; index < SENDERS; index++) senders.push(await registeredIdentity(`poller-${String.fromCharCode(97 + index)}`));
  // First registered 8 days ago, so that every polled day has its key.
  const daily = await dayKeyIdentity("daily-poll", DAYS_KEPT_AFTER);
  const lasting = await registeredIdentity("lasting-poll");
  const today = utcDay(Date.now());
  const arms = {
    batch: { owner: daily, services: coreMailServices(session(daily.address)), polled: polledPairs(daily.bundle, today) },
    single: { owner: lasting, services: oneMailboxServices(lasting.bundle, session(lasting.address)), polled: [lasting.bundle.ratchet] },
  };
  if (arms.batch.polled.length !== MAILBOXES) throw new Error(`the check polls ${arms.batch.polled.length} mailboxes, not ${MAILBOXES}`);

  const times: Record<keyof typeof arms, number[]> = { batch: [], single: [] };
  // The first round warms both arms and is not counted.
  for (let round = 0; round <= ROUNDS; round++) {
    const order = round % 2 === 0 ? (["batch", "single"] as const) : (["single", "batch"] as const);
    for (const name of order) {
      await deliverMail(NEW, senders, arms[name].owner, `${round}`);
      const elapsed = await timedCheck(arms[name]);
      if (round > 0) times[name].push(elapsed);
    }
  }
  return {
    mailboxes: MAILBOXES,
    fresh: NEW,
    rounds: ROUNDS,
    batchMs: median(times.batch),
    singleMs: median(times.single),
    roundRatio: median(times.batch.map((batch, index) => batch / times.single[index])),
  };
}
