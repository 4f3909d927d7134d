// A send to an identity that publishes day keys (after the binding check
// its key of the day fetched from the directory, its signature and
// generation checked, the message sealed to it) next to a send to an older
// identity, sealed to its logged key: each the whole send as the compose card
// runs it, up to the relay's acceptance behind the proof of work. The proof
// of work, a random search, is most of a send, so the part before it (lookup,
// checks, sealing) is also given on its own. One sender, one trust session
// for all sends; rounds take turns, each arm going first in every other round.
import { toHex } from "../../core/bytes";
import { localTreeHeadPins } from "../../core/directory/pins";
import type { TrustSession } from "../../core/directory/trust";
import { verifiedHeads } from "../../core/directory/verifiedHeads";
import type { SeenGenerations } from "../../core/dayKeys/recipientDayKey";
import { openSeenGenerations } from "../../core/dayKeys/sealedGenerations";
import { type SendProgress, sendMessage } from "../../ui/compose/sendMessage";
import { BODY, dayKeyIdentity, type Identity, registeredIdentity } from "../identities";
import { median } from "../median";
import { relayHolds } from "../relayHolds";

const ROUNDS = 41;

// Where each arm's time went, per send.
interface Split {
  totalMs: number;
  beforeProofOfWorkMs: number;
}

export interface DayKeySendBenchmarkResult {
  rounds: number;
  dayKey: Split;
  loggedKey: Split;
  // The median over rounds of each round's day key ÷ logged key, whole sends.
  roundRatio: number;
}

async function timedSend(
  sender: Identity,
  recipient: Identity,
  trust: TrustSession,
  seen: Promise<SeenGenerations>,
  round: number,
): Promise<Split> {
  let proofOfWorkStart: number | undefined;
  const message = { recipient: recipient.address, subject: `Minutes ${round}`, body: BODY };
  const progress: SendProgress = {
    proofVerified: () => undefined,
    sealing: () => undefined,
    // The delivery starts here: the relay's price, the proof of work, the delivery itself.
    solvingPow: () => {
      proofOfWorkStart = performance.now();
    },
  };
  const start = performance.now();
  await sendMessage(sender.address, sender.bundle, message, progress, trust, () => seen);
  const end = performance.now();
  if (proofOfWorkStart === undefined) throw new Error("the send never reached its proof of work");
  return { totalMs: end - start, beforeProofOfWorkMs: proofOfWorkStart - start };
}

export async function runDayKeySendBenchmark(): Promise<DayKeySendBenchmarkResult> {
  const sender = await registeredIdentity("sender-send");
  // First registered yesterday, so that today's key is not the logged one.
  const daily = await dayKeyIdentity("daily-send", 1);
  const lasting = await registeredIdentity("lasting-send");
  const trust: TrustSession = { pins: localTreeHeadPins(sender.address), verified: verifiedHeads(), headsChecked: () => undefined };
  const recipients = { dayKey: daily, loggedKey: lasting };
  // Opened once per session, as the compose tab does.
  const seen = openSeenGenerations(sender.address, sender.bundle);

  const splits: Record<keyof typeof recipients, Split[]> = { dayKey: [], loggedKey: [] };
  // The first round warms both arms and is not counted.
  for (let round = 0; round <= ROUNDS; round++) {
    const order = round % 2 === 0 ? (["dayKey", "loggedKey"] as const) : (["loggedKey", "dayKey"] as const);
    for (const name of order) {
      const split = await timedSend(sender, recipients[name], trust, seen, round);
      if (round > 0) splits[name].push(split);
    }
  }
  // Every send went where it had to: the day key's mailbox, never the logged key's, and the older identity's one key.
  const loggedDayKey = daily.bundle.dayKeys!.keys[0].pair;
  if (toHex(loggedDayKey.publicKey) === toHex(daily.bundle.ratchet.publicKey)) throw new Error("today's key is the logged key");
  const held = [await relayHolds([daily.bundle.ratchet]), await relayHolds([loggedDayKey]), await relayHolds([lasting.bundle.ratchet])];
  if (held.join() !== [ROUNDS + 1, 0, ROUNDS + 1].join()) throw new Error(`the mailboxes hold ${held.join(", ")} messages`);

  const summary = (list: Split[]): Split => ({
    totalMs: median(list.map((split) => split.totalMs)),
    beforeProofOfWorkMs: median(list.map((split) => split.beforeProofOfWorkMs)),
  });
  return {
    rounds: ROUNDS,
    dayKey: summary(splits.dayKey),
    loggedKey: summary(splits.loggedKey),
    roundRatio: median(splits.dayKey.map((split, index) => split.totalMs / splits.loggedKey[index].totalMs)),
  };
}
