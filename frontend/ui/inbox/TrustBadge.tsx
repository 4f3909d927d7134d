import { isGoodLabel, type TrustLabel } from "./trustLabel";

export function TrustBadge({ label }: { label: TrustLabel }) {
  return <div class={isGoodLabel(label) ? "badge badge-good" : "badge badge-bad"}>{label}</div>;
}
