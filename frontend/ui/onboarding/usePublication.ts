// Publishes the public keys when the publishing screen opens, and again on
// each retry. Success moves on; a failure is shown as it came. A directory
// that logged the entry but awaits its witnesses leaves the screen waiting
// while the registration confirms the entry.
import { useEffect, useRef, useState } from "preact/hooks";
import type { TreeHeadPins } from "../../core/directory/pins";
import { registerKeys } from "../../core/directory/registration";
import type { KeyBundle } from "../../core/keys";
import { failureText } from "../failureText";

export type Publication = { status: "publishing" } | { status: "awaiting-witness" } | { status: "error"; error: string };

export function usePublication(address: string, bundle: KeyBundle, pins: TreeHeadPins, onDone: () => void): [Publication, () => void] {
  const [publication, setPublication] = useState<Publication>({ status: "publishing" });
  const [attempt, setAttempt] = useState(0);
  const done = useRef(onDone);
  done.current = onDone;

  useEffect(() => {
    let cancelled = false;
    setPublication({ status: "publishing" });
    const onAwaitingWitness = () => {
      if (!cancelled) setPublication({ status: "awaiting-witness" });
    };
    registerKeys(address, bundle, { pins, onAwaitingWitness }).then(
      () => {
        if (!cancelled) done.current();
      },
      (failure: unknown) => {
        if (!cancelled) setPublication({ status: "error", error: failureText(failure) });
      },
    );
    return () => {
      cancelled = true;
    };
    // Each attempt registers the address and keys the screen opened with.
  }, [attempt]);

  return [publication, () => setAttempt((count) => count + 1)];
}
