// The compose card with its state held right beside it, as the mailbox holds it.
import type { KeyBundle } from "../../core/keys";
import { ComposeCard } from "../compose/ComposeCard";
import { useCompose } from "../compose/useCompose";
import type { TrustSession } from "../../core/directory/trust";

export function ComposeHarness({ address, bundle, trust }: { address: string; bundle: KeyBundle; trust: TrustSession }) {
  const [state, actions] = useCompose(address, bundle, trust);
  return <ComposeCard state={state} actions={actions} />;
}
