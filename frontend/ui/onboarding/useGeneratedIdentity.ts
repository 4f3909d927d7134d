// Makes the new identity, with its day keys, once per keys screen; one that
// arrives after the screen was left is dropped. A failed generation leaves
// the screen waiting: it has no text of its own.
import { useEffect, useState } from "preact/hooks";
import { generateDayKeyIdentity } from "../../core/dayKeys/dayKeyIdentity";
import type { NewIdentity } from "../../core/keys";

export function useGeneratedIdentity(): NewIdentity | null {
  const [identity, setIdentity] = useState<NewIdentity | null>(null);
  useEffect(() => {
    let cancelled = false;
    generateDayKeyIdentity(Date.now()).then(
      (made) => {
        if (!cancelled) setIdentity(made);
      },
      () => undefined,
    );
    return () => {
      cancelled = true;
    };
  }, []);
  return identity;
}
