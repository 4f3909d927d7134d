// The page's one top-level view: the frame, and the screen of the current step.
import type { ComponentChildren } from "preact";
import { BrandHeader } from "./BrandHeader";
import { type AppFlowActions, useAppFlow } from "./flow/useAppFlow";
import type { FlowState } from "./flow/flowReducer";
import { MailboxPlaceholder } from "./MailboxPlaceholder";
import { ClaimAddressCard } from "./onboarding/ClaimAddressCard";
import { KeysCard } from "./onboarding/KeysCard";
import { PublishCard } from "./onboarding/PublishCard";
import { SeedPhraseCard } from "./onboarding/SeedPhraseCard";
import { UnlockCard } from "./UnlockCard";

export const FOOTER_NOTE = "end-to-end encrypted · keys never leave this device";

export function AppFlow() {
  const [state, actions] = useAppFlow();
  if (state.step === "loading") return null;
  return (
    <div class="shell">
      <BrandHeader />
      {screenFor(state, actions)}
      {state.step !== "unlock" && <div class="footer-note">{FOOTER_NOTE}</div>}
    </div>
  );
}

function screenFor(state: FlowState, actions: AppFlowActions): ComponentChildren {
  const { bundle } = state;
  switch (state.step) {
    case "loading":
      return null;
    case "unlock":
      return (
        <UnlockCard
          phrase={state.unlockPhrase}
          failed={state.unlockFailed}
          onPhraseChange={actions.editUnlockPhrase}
          onUnlock={actions.unlock}
          onStartOver={actions.startOver}
        />
      );
    case "claim":
      return <ClaimAddressCard onClaim={actions.claim} />;
    case "keys":
      return <KeysCard onGenerated={actions.generated} />;
    case "seed":
      return bundle && <SeedPhraseCard onConfirmed={actions.confirmed} />;
    case "publishing":
      return bundle && <PublishCard address={state.address} bundle={bundle} onDone={actions.published} />;
    case "mailbox":
      return bundle && <MailboxPlaceholder address={state.address} />;
  }
}
