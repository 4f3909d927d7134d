// Binds the flow reducer to the sealed vault: the only storage the flow touches.
import { useCallback, useEffect, useReducer } from "preact/hooks";
import type { KeyBundle } from "../../core/keys";
import { hasVault, loadVault, saveVault } from "../../core/vault";
import { type FlowState, flowReducer, initialFlowState } from "./flowReducer";
import { startOver } from "./startOver";

export interface AppFlowActions {
  editUnlockPhrase(phrase: string): void;
  unlock(): void;
  startOver(): void;
  claim(address: string): void;
  generated(bundle: KeyBundle): void;
  confirmed(phrase: string): void;
  published(): void;
}

export function useAppFlow(): [FlowState, AppFlowActions] {
  const [state, dispatch] = useReducer(flowReducer, initialFlowState);

  useEffect(() => {
    dispatch({ type: "started", vaultExists: hasVault() });
  }, []);

  // Presses are independent attempts: each applies its own outcome, and the
  // reducer ignores outcomes that arrive once the step has moved on.
  const unlock = useCallback(() => {
    void loadVault(state.unlockPhrase.trim()).then((vault) =>
      dispatch(vault ? { type: "unlocked", vault } : { type: "unlockFailed" }),
    );
  }, [state.unlockPhrase]);

  const confirmed = useCallback(
    (phrase: string) => {
      if (!state.bundle) return;
      // A failed store has no text of its own: the twelve words stay on screen.
      saveVault(state.address, state.bundle, phrase).then(
        () => dispatch({ type: "sealed" }),
        () => undefined,
      );
    },
    [state.address, state.bundle],
  );

  const editUnlockPhrase = useCallback((phrase: string) => dispatch({ type: "unlockEdited", phrase }), []);
  const claim = useCallback((address: string) => dispatch({ type: "claimed", address }), []);
  const generated = useCallback((bundle: KeyBundle) => dispatch({ type: "generated", bundle }), []);
  const published = useCallback(() => dispatch({ type: "published" }), []);

  return [state, { editUnlockPhrase, unlock, startOver, claim, generated, confirmed, published }];
}
