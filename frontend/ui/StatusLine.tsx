// Status lines are live regions: a plain line is read out when it changes,
// an error line at once.
import type { ComponentChildren } from "preact";

export function StatusLine({ error = false, children }: { error?: boolean; children: ComponentChildren }) {
  return (
    <div class={error ? "status-line err" : "status-line"} role={error ? "alert" : "status"}>
      {children}
    </div>
  );
}
