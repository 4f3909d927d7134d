// Publishes the public keys when the publishing screen opens, then the signed
// month of day keys of an identity that keeps them; a retry picks up at the
// step that failed. Success moves on; a failure is shown as it came. A
// directory that logged the entry but awaits its witnesses leaves the screen
// waiting while the registration confirms the entry.
import { useEffect, useRef, useState } from "preact/hooks";
import { utcDay } from "../../core/dayKeys/dayKey";
import { signedDayKeys } from "../../core/dayKeys/dayKeyRing";
import { uploadDayKeys } from "../../core/dayKeys/directoryDayKeys";
import type { TreeHeadPins } from "../../core/directory/pins";
import { registerKeys } from "../../core/directory/registration";
import type { KeyBundle } from "../../core/keys";
import { failureText } from "../failureText";

export type Publication = { status: "publishing" } | { status: "awaiting-witness" } | { status: "error"; error: string };

export function usePublication(address: string, bundle: KeyBundle, pins: TreeHeadPins, onDone: () => void): [Publication, () => void] {
  const [publication, setPublication] = useState<Publication>({ status: "publishing" });
  const [attempt, setAttempt] = useState(0);
  const registered = useRef(false);
  const done = useRef(onDone);
  done.current = onDone;

  useEffect(() => {
    let cancelled = false;
    setPublication({ status: "publishing" });
    const onAwaitingWitness = () => {
      if (!cancelled) setPublication({ status: "awaiting-witness" });
    };
    const fail = (error: string) => {
      if (!cancelled) setPublication({ status: "error", error });
    };
    // The bundle is the one the identity was made with: its ratchet key is
    // the first day key, the one the log entry names.
    const registration = registered.current ? Promise.resolve() : registerKeys(address, bundle, { pins, onAwaitingWitness });
    registration
      .then(async () => {
        registered.current = true;
        if (!bundle.dayKeys) return true;
        const upload = await uploadDayKeys(address, signedDayKeys(bundle, address, utcDay(Date.now())));
        if (!upload.ok) fail(upload.error);
        return upload.ok;
      })
      .then(
        (published) => {
          if (published && !cancelled) done.current();
        },
        (failure: unknown) => fail(failureText(failure)),
      );
    return () => {
      cancelled = true;
    };
    // Each attempt publishes the address and keys the screen opened with.
  }, [attempt]);

  return [publication, () => setAttempt((count) => count + 1)];
}
