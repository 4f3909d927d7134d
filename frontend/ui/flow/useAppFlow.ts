// Binds the flow reducer to the sealed vault and the identity's sealed pins:
// the only storage the flow touches.
import { useCallback, useEffect, useReducer } from "preact/hooks";
import type { TreeHeadPins } from "../../core/directory/pins";
import { openSealedPins } from "../../core/directory/sealedPins";
import type { NewIdentity } from "../../core/keys";
import { hasVault, loadVault, saveVault, type UnlockedVault } from "../../core/vault";
import { type FlowState, flowReducer, initialFlowState } from "./flowReducer";
import { startOver } from "./startOver";

export interface AppFlowActions {
  editUnlockPhrase(phrase: string): void;
  unlock(): void;
  // Forgets the opened keys and shows the unlock screen; for the page's own control, the idle timer or the tray.
  lock(): void;
  startOver(): void;
  claim(address: string): void;
  chooseRestore(): void;
  back(): void;
  restored(vault: UnlockedVault, pins: TreeHeadPins): void;
  generated(identity: NewIdentity): void;
  confirmed(phrase: string): void;
  published(): void;
}

export function useAppFlow(): [FlowState, AppFlowActions] {
  const [state, dispatch] = useReducer(flowReducer, initialFlowState);

  useEffect(() => {
    dispatch({ type: "started", vaultExists: hasVault() });
  }, []);

  // One attempt at a time: a press or Enter while the key is derived starts nothing.
  // Pins that cannot be read leave the vault locked: a mailbox without them
  // would learn the directory's history afresh.
  const unlock = useCallback(() => {
    if (state.unlocking) return;
    dispatch({ type: "unlockStarted" });
    void loadVault(state.unlockPhrase.trim())
      .then(async (vault) => (vault ? { vault, pins: await openSealedPins(vault.address, vault.bundle) } : null))
      .catch(() => null)
      .then((opened) => dispatch(opened ? { type: "unlocked", ...opened } : { type: "unlockFailed" }));
  }, [state.unlockPhrase, state.unlocking]);

  const confirmed = useCallback(
    (phrase: string) => {
      if (!state.bundle) return;
      // A failed store has no text of its own: the twelve words stay on screen.
      const { address, bundle } = state;
      saveVault(address, bundle, phrase)
        .then(async (sealer) => ({ sealer, pins: await openSealedPins(address, bundle) }))
        .then(
          ({ sealer, pins }) => dispatch({ type: "sealed", pins, sealer }),
          () => undefined,
        );
    },
    [state.address, state.bundle],
  );

  const editUnlockPhrase = useCallback((phrase: string) => dispatch({ type: "unlockEdited", phrase }), []);
  const lock = useCallback(() => dispatch({ type: "locked" }), []);
  const claim = useCallback((address: string) => dispatch({ type: "claimed", address }), []);
  const generated = useCallback((identity: NewIdentity) => dispatch({ type: "generated", identity }), []);
  const published = useCallback(() => dispatch({ type: "published" }), []);
  const chooseRestore = useCallback(() => dispatch({ type: "restoreChosen" }), []);
  const back = useCallback(() => dispatch({ type: "back" }), []);
  const restored = useCallback((vault: UnlockedVault, pins: TreeHeadPins) => dispatch({ type: "unlocked", vault, pins }), []);

  return [state, { editUnlockPhrase, unlock, lock, startOver, claim, chooseRestore, back, restored, generated, confirmed, published }];
}
