// The inbox card with its state held right beside it, checking only when its button is pressed.
import type { KeyBundle } from "../../core/keys";
import type { TrustSession } from "../../core/directory/trust";
import { InboxCard } from "../inbox/InboxCard";
import { useInbox } from "../inbox/useInbox";

export interface InboxHarnessProps {
  address: string;
  bundle: KeyBundle;
  trust: TrustSession;
  keysForCheck(): Promise<KeyBundle>;
}

export function InboxHarness({ address, bundle, trust, keysForCheck }: InboxHarnessProps) {
  const [state, actions] = useInbox(address, bundle, trust, keysForCheck);
  return <InboxCard state={state} actions={actions} />;
}
