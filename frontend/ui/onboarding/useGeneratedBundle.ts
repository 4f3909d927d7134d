// Makes the new key bundle once per keys screen; a bundle that arrives
// after the screen was left is dropped. A failed generation leaves the
// screen waiting: it has no text of its own.
import { useEffect, useState } from "preact/hooks";
import { generateKeyBundle, type KeyBundle } from "../../core/keys";

export function useGeneratedBundle(): KeyBundle | null {
  const [bundle, setBundle] = useState<KeyBundle | null>(null);
  useEffect(() => {
    let cancelled = false;
    generateKeyBundle().then(
      (made) => {
        if (!cancelled) setBundle(made);
      },
      () => undefined,
    );
    return () => {
      cancelled = true;
    };
  }, []);
  return bundle;
}
