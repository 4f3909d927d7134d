// One row of a mailbox card: a label, an optional line under it, and the value or control on the right.
import type { ComponentChildren } from "preact";

export function KeyRow({ label, type, children }: { label: string; type?: string; children: ComponentChildren }) {
  return (
    <div class="key-row">
      <div class="label">
        {label}
        {type !== undefined && (
          <div class="type" style={{ whiteSpace: "pre" }}>
            {type}
          </div>
        )}
      </div>
      {children}
    </div>
  );
}
