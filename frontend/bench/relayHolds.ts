// How many blobs the relay holds in an owner's mailboxes, read through the batch poll.
import type { KeyPair } from "../core/keys";
import { pollMailboxBatch } from "../core/relay";

export async function relayHolds(owners: KeyPair[]): Promise<number> {
  let held = 0;
  for await (const outcomes of pollMailboxBatch(owners)) {
    for (const outcome of outcomes) {
      if (outcome.refused) throw new Error("the relay refused a mailbox's proof: " + outcome.error);
      held += outcome.value.length;
    }
  }
  return held;
}
