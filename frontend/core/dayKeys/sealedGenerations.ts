// The highest day-key generation this device has seen per recipient, sealed
// in the identity's database as one record, so that neither the disk nor the
// record's name tells whom the identity writes to.
import type { KeyBundle } from "../keys";
import { deriveIdentityKeys, inTransaction, openValue, sealValue } from "../sealedDatabase";
import type { SeenGenerations } from "./recipientDayKey";

const SEALING_INFO = "hushbox day key generations v1";
const RECORD = "dayKeyGenerations";
// Far more recipients than a person writes to; beyond it the oldest entry
// goes, so a damaged or hostile record cannot grow the memory without end.
export const MAX_RECIPIENTS = 10_000;

export async function openSeenGenerations(address: string, bundle: KeyBundle): Promise<SeenGenerations> {
  const { key, identity } = await deriveIdentityKeys(address, bundle, SEALING_INFO);
  const { stored } = await inTransaction("records", "readonly", (records) => ({ stored: records.get([identity, RECORD]) }));
  const generations = readGenerations(stored === undefined ? undefined : await openValue(key, RECORD, stored));
  let writes: Promise<void> = Promise.resolve();
  return {
    highest: (recipient) => generations.get(recipient),
    remember: (recipient, generation) => {
      generations.delete(recipient);
      generations.set(recipient, generation);
      if (generations.size > MAX_RECIPIENTS) generations.delete(generations.keys().next().value as string);
      const snapshot = Object.fromEntries(generations);
      // In order, each carrying everything so far; the caller waits for its own to be durable.
      writes = writes
        .catch(() => undefined)
        .then(async () => {
          const sealed = await sealValue(key, RECORD, snapshot);
          await inTransaction("records", "readwrite", (records) => ({ put: records.put(sealed, [identity, RECORD]) }));
        });
      return writes;
    },
  };
}

// Entries that are not an address with a whole generation are dropped.
function readGenerations(value: unknown): Map<string, number> {
  const generations = new Map<string, number>();
  if (typeof value !== "object" || value === null || Array.isArray(value)) return generations;
  for (const [recipient, generation] of Object.entries(value).slice(0, MAX_RECIPIENTS)) {
    if (typeof generation === "number" && Number.isInteger(generation) && generation >= 0) generations.set(recipient, generation);
  }
  return generations;
}
