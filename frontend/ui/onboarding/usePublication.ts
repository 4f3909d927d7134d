// Publishes the public keys once per publishing screen. Success moves on;
// a failure is shown as it came, and there is no retry.
import { useEffect, useRef, useState } from "preact/hooks";
import { registerKeys } from "../../core/directory";
import type { KeyBundle } from "../../core/keys";
import { failureText } from "../failureText";

export type Publication = { status: "publishing" } | { status: "error"; error: string };

export function usePublication(address: string, bundle: KeyBundle, onDone: () => void): Publication {
  const [publication, setPublication] = useState<Publication>({ status: "publishing" });
  const done = useRef(onDone);
  done.current = onDone;

  useEffect(() => {
    let cancelled = false;
    registerKeys(address, bundle).then(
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
    // Registration happens once, for the address and keys the screen opened with.
  }, []);

  return publication;
}
