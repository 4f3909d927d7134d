// The flow from first start (or unlock) to the mailbox, and back to the
// unlock screen when the mailbox is locked. Each step is left only by its own
// event; an event that arrives for another step is stale and changes nothing.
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
  // A key is being derived from the phrase: one attempt at a time.
  unlocking: boolean;
  unlockFailed: boolean;
}

export type FlowEvent =
  | { type: "started"; vaultExists: boolean }
  | { type: "unlockEdited"; phrase: string }
  | { type: "unlockStarted" }
  | { type: "unlocked"; vault: UnlockedVault; pins: TreeHeadPins }
  | { type: "unlockFailed" }
  | { type: "claimed"; address: string }
  | { type: "restoreChosen" }
  | { type: "back" }
  | { type: "generated"; identity: NewIdentity }
  | { type: "sealed"; pins: TreeHeadPins; sealer: VaultSealer }
  | { type: "published" }
  | { type: "locked" };

export const initialFlowState: FlowState = {
  step: "loading",
  address: "",
  bundle: null,
  newPhrase: "",
  pins: null,
  sealer: null,
  unlockPhrase: "",
  unlocking: false,
  unlockFailed: false,
};

export function flowReducer(state: FlowState, event: FlowEvent): FlowState {
  switch (state.step) {
    case "loading":
      if (event.type === "started") return { ...state, step: event.vaultExists ? "unlock" : "claim" };
      return state;
    case "unlock":
      if (event.type === "unlockEdited") return { ...state, unlockPhrase: event.phrase, unlockFailed: false };
      if (event.type === "unlockStarted") return { ...state, unlocking: true, unlockFailed: false };
      // The words stay in the field, to be corrected rather than typed again.
      if (event.type === "unlockFailed") return { ...state, unlocking: false, unlockFailed: true };
      if (event.type === "unlocked") {
        // The phrase has done its work; it is not kept while the vault is open.
        const { address, bundle, sealer } = event.vault;
        return { ...state, step: "mailbox", address, bundle, sealer, pins: event.pins, unlockPhrase: "", unlocking: false };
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
      // Locking forgets the opened keys, the sealer and the pins: only the words open the vault again.
      if (event.type === "locked") return { ...initialFlowState, step: "unlock" };
      return state;
  }
}
