// Draws the calling view again every period, so ages it shows ("3m ago")
// move on while it stays on screen.
import { useEffect, useState } from "preact/hooks";

export function useRedrawEvery(periodMs: number): void {
  const [, setTicks] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setTicks((ticks) => ticks + 1), periodMs);
    return () => clearInterval(timer);
  }, [periodMs]);
}
