// The page's one top-level view: the frame, and the screen of the current step.
import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { BrandHeader } from "./BrandHeader";
import { type AppFlowActions, useAppFlow } from "./flow/useAppFlow";
import type { FlowState, FlowStep } from "./flow/flowReducer";
import { MailboxView } from "./mailbox/MailboxView";
import { ClaimAddressCard } from "./onboarding/ClaimAddressCard";
import { KeysCard } from "./onboarding/KeysCard";
import { PublishCard } from "./onboarding/PublishCard";
import { RestoreCard } from "./onboarding/RestoreCard";
import { SeedPhraseCard } from "./onboarding/SeedPhraseCard";
import { TorStatusLine } from "./TorStatusLine";
import { UnlockCard } from "./UnlockCard";

export const FOOTER_NOTE = "end-to-end encrypted · keys never leave this device";

// Screens whose own field takes the focus when they are shown.
const STEPS_WITH_FOCUSED_FIELD: FlowStep[] = ["loading", "unlock", "claim", "restore"];

export function AppFlow() {
  const [state, actions] = useAppFlow();
  const shell = useRef<HTMLDivElement>(null);

  // When the flow moves to another screen, the new screen's heading takes
  // the focus, so that it is read out first and the keyboard starts there.
  useEffect(() => {
    if (STEPS_WITH_FOCUSED_FIELD.includes(state.step)) return;
    const heading = shell.current?.querySelector<HTMLElement>(".card h2");
    if (!heading) return;
    heading.tabIndex = -1;
    heading.focus();
  }, [state.step]);

  if (state.step === "loading") return null;
  return (
    <div class="shell" ref={shell}>
      <BrandHeader />
      {screenFor(state, actions)}
      <TorStatusLine />
      {state.step !== "unlock" && <div class="footer-note">{FOOTER_NOTE}</div>}
    </div>
  );
}

function screenFor(state: FlowState, actions: AppFlowActions): ComponentChildren {
  const { bundle, pins, sealer } = state;
  switch (state.step) {
    case "loading":
      return null;
    case "unlock":
      return (
        <UnlockCard
          phrase={state.unlockPhrase}
          failed={state.unlockFailed}
          unlocking={state.unlocking}
          onPhraseChange={actions.editUnlockPhrase}
          onUnlock={actions.unlock}
          onStartOver={actions.startOver}
        />
      );
    case "claim":
      return <ClaimAddressCard onClaim={actions.claim} onRestore={actions.chooseRestore} />;
    case "restore":
      return <RestoreCard onRestored={actions.restored} onBack={actions.back} />;
    case "keys":
      return <KeysCard onGenerated={actions.generated} />;
    case "seed":
      return bundle && <SeedPhraseCard phrase={state.newPhrase} onConfirmed={actions.confirmed} />;
    case "publishing":
      return bundle && pins && <PublishCard address={state.address} bundle={bundle} pins={pins} onDone={actions.published} />;
    case "mailbox":
      return (
        bundle && pins && sealer && (
          <MailboxView address={state.address} bundle={bundle} pins={pins} sealer={sealer} onLock={actions.lock} onStartOver={actions.startOver} />
        )
      );
  }
}
