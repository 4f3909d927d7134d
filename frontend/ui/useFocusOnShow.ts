// Puts the cursor in a screen's field when the screen appears.
import { useEffect, useRef } from "preact/hooks";

export function useFocusOnShow<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  useEffect(() => ref.current?.focus(), []);
  return ref;
}
