// The identity's pins and fork evidence, sealed in its database so that the
// disk shows nothing of which heads it saw, and so that a pin taken away is
// noticed. Each record is sealed under its own name: the largest size ever
// pinned stays when the pin goes. The records are read once when the vault
// opens; checks then read and change them in memory, and every change is
// written behind them, in order.
import type { KeyBundle } from "../keys";
import { deriveIdentityKeys, inTransaction, openValue, sealValue } from "../sealedDatabase";
import { PIN_RECORD_NAMES, type PinRecordName, type PinRecords, storagePinRecords, type TreeHeadPins, treeHeadPins } from "./pins";

export interface SealedPins extends TreeHeadPins {
  // Settles once every change made so far is durable.
  written(): Promise<void>;
}

const SEALING_INFO = "hushbox directory pins v1";
// Stands for a record that is stored but does not open: as damaged text it
// keeps fork evidence held and reads as a lost pin.
const UNREADABLE = "";

// Pins that the page's local storage still holds for this identity are taken
// over once, then removed from it. A pin is taken over only where none was
// ever sealed; evidence only where none is.
export async function openSealedPins(address: string, bundle: KeyBundle, legacy: Storage = localStorage): Promise<SealedPins> {
  const { key, identity } = await deriveIdentityKeys(address, bundle, SEALING_INFO);
  const recordKey = (name: PinRecordName) => [identity, name];
  const stored = await inTransaction("records", "readonly", (records) =>
    Object.fromEntries(PIN_RECORD_NAMES.map((name) => [name, records.get(recordKey(name))])),
  );
  const texts = new Map<PinRecordName, string>();
  for (const name of PIN_RECORD_NAMES) {
    if (stored[name] === undefined) continue;
    const opened = await openValue(key, name, stored[name]);
    texts.set(name, typeof opened === "string" ? opened : UNREADABLE);
  }

  const changed = new Set<PinRecordName>();
  let writes: Promise<void> = Promise.resolve();
  const writeChanged = async () => {
    const names = [...changed];
    changed.clear();
    if (names.length === 0) return;
    try {
      const sealed = await Promise.all(names.map((name) => sealValue(key, name, texts.get(name))));
      await inTransaction("records", "readwrite", (records) =>
        Object.fromEntries(names.map((name, index) => [name, records.put(sealed[index], recordKey(name))])),
      );
    } catch (failure) {
      for (const name of names) changed.add(name);
      throw failure;
    }
  };
  const records: PinRecords = {
    get: (name) => texts.get(name) ?? null,
    set: (name, text) => {
      texts.set(name, text);
      changed.add(name);
      // One failed write does not stop the later ones, which carry its records too.
      writes = writes.catch(() => undefined).then(writeChanged);
    },
  };
  const pins: SealedPins = { ...treeHeadPins(records), written: () => writes };

  const old = storagePinRecords(address, legacy);
  const oldPins = treeHeadPins(old);
  const oldPin = oldPins.pinned();
  if (oldPin !== null && pins.pinned() === null && !pins.pinLost()) pins.pin(oldPin);
  const oldEvidence = old.get("forkEvidence");
  if (oldEvidence !== null && !pins.held()) records.set("forkEvidence", oldEvidence);
  await pins.written();
  old.remove();
  return pins;
}
