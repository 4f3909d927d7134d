// Publishes the public keys once per publishing screen. Success moves on;
// a failure is shown as it came, and there is no retry.
import { useEffect, useRef, useState } from "preact/hooks";
import { toHex } from "../../core/bytes";
import { registerKeys } from "../../core/directory";
import type { KeyBundle } from "../../core/keys";

export type Publication = { status: "publishing" } | { status: "error"; error: string };

export function failureText(failure: unknown): string {
  const message = (failure as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== "" ? message : String(failure);
}

export function usePublication(address: string, bundle: KeyBundle, onDone: () => void): Publication {
  const [publication, setPublication] = useState<Publication>({ status: "publishing" });
  const done = useRef(onDone);
  done.current = onDone;

  useEffect(() => {
    let cancelled = false;
    registerKeys(address, toHex(bundle.signing.publicKey), toHex(bundle.ratchet.publicKey), bundle.ratchetEpoch).then(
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
