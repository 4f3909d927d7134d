// The flow from first start (or unlock) to the mailbox. Each step is left
// only by its own event; an event that arrives for another step is stale
// (a slow attempt finishing after a faster one) and changes nothing.
import type { TreeHeadPins } from "../../core/directory/pins";
import type { KeyBundle, NewIdentity } from "../../core/keys";
import type { UnlockedVault, VaultSealer } from "../../core/vault";

export type FlowStep = "loading" | "unlock" | "claim" | "restore" | "keys" | "seed" | "publishing" | "mailbox";

export interface FlowState {
  step: FlowStep;
  address: string;
  bundle: KeyBundle | null;
  // A new identity's recovery words, from the keys screen until they seal the vault.
  newPhrase: string;
  // The identity's sealed pins, opened with the vault or once it is sealed.
  pins: TreeHeadPins | null;
  // Seals the vault again without the words, once it is open or sealed.
  sealer: VaultSealer | null;
  unlockPhrase: string;
  unlockFailed: boolean;
}

export type FlowEvent =
  | { type: "started"; vaultExists: boolean }
  | { type: "unlockEdited"; phrase: string }
  | { type: "unlocked"; vault: UnlockedVault; pins: TreeHeadPins }
  | { type: "unlockFailed" }
  | { type: "claimed"; address: string }
  | { type: "restoreChosen" }
  | { type: "back" }
  | { type: "generated"; identity: NewIdentity }
  | { type: "sealed"; pins: TreeHeadPins; sealer: VaultSealer }
  | { type: "published" };

export const initialFlowState: FlowState = {
  step: "loading",
  address: "",
  bundle: null,
  newPhrase: "",
  pins: null,
  sealer: null,
  unlockPhrase: "",
  unlockFailed: false,
};

export function flowReducer(state: FlowState, event: FlowEvent): FlowState {
  switch (state.step) {
    case "loading":
      if (event.type === "started") return { ...state, step: event.vaultExists ? "unlock" : "claim" };
      return state;
    case "unlock":
      if (event.type === "unlockEdited") return { ...state, unlockPhrase: event.phrase, unlockFailed: false };
      if (event.type === "unlockFailed") return { ...state, unlockFailed: true };
      if (event.type === "unlocked") {
        // The phrase has done its work; it is not kept while the vault is open.
        const { address, bundle, sealer } = event.vault;
        return { ...state, step: "mailbox", address, bundle, sealer, pins: event.pins, unlockPhrase: "" };
      }
      return state;
    case "claim":
      if (event.type === "claimed") return { ...state, step: "keys", address: event.address };
      if (event.type === "restoreChosen") return { ...state, step: "restore" };
      return state;
    case "restore":
      if (event.type === "back") return { ...state, step: "claim" };
      // The restore sealed a vault under the words and opened it: the mailbox opens as after an unlock.
      if (event.type === "unlocked") return flowReducer({ ...state, step: "unlock" }, event);
      return state;
    case "keys":
      if (event.type === "generated") return { ...state, step: "seed", bundle: event.identity.bundle, newPhrase: event.identity.phrase };
      return state;
    case "seed":
      // The words have sealed the vault; they are not kept while it is open.
      if (event.type === "sealed") return { ...state, step: "publishing", pins: event.pins, sealer: event.sealer, newPhrase: "" };
      return state;
    case "publishing":
      if (event.type === "published") return { ...state, step: "mailbox" };
      return state;
    case "mailbox":
      return state;
  }
}
