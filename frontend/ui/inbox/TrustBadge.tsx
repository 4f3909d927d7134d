import type { OpenedItem } from "./checkMail";
import { isGoodLabel } from "./trustLabel";

// Mail of the first form can pass every check, yet its sender, recipient and
// time were never signed: it is not shown as verified, in the list or anywhere.
export const FIRST_FORM_BADGE = "older format";

export function TrustBadge({ item }: { item: OpenedItem }) {
  if (isGoodLabel(item.label) && item.envelope.version === undefined) {
    return <div class="badge badge-plain">{FIRST_FORM_BADGE}</div>;
  }
  return <div class={isGoodLabel(item.label) ? "badge badge-good" : "badge badge-bad"}>{item.label}</div>;
}
