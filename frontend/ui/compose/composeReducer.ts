// The compose card's state. The fields stay editable during a send; the
// send itself carries on with the values it started with.
export type ComposePhase = "idle" | "looking-up" | "sealing" | "solving-pow" | "sent" | "error";

export interface ComposeState {
  recipient: string;
  subject: string;
  body: string;
  phase: ComposePhase;
  errorText: string;
  recipientFingerprint: string | null;
  sentTo: string;
}

export type ComposeEvent =
  | { type: "recipientEdited"; text: string }
  | { type: "subjectEdited"; text: string }
  | { type: "bodyEdited"; text: string }
  | { type: "sendStarted" }
  | { type: "proofVerified"; fingerprint: string }
  | { type: "sealing" }
  | { type: "solvingPow" }
  | { type: "sent"; to: string }
  | { type: "failed"; errorText: string };

export const initialComposeState: ComposeState = {
  recipient: "",
  subject: "",
  body: "",
  phase: "idle",
  errorText: "",
  recipientFingerprint: null,
  sentTo: "",
};

export function isBusy(phase: ComposePhase): boolean {
  return phase === "looking-up" || phase === "sealing" || phase === "solving-pow";
}

// The fields as typed: a recipient of spaces only still enables the button.
export function canSend(state: ComposeState): boolean {
  return state.recipient !== "" && state.body !== "" && !isBusy(state.phase);
}

export function composeReducer(state: ComposeState, event: ComposeEvent): ComposeState {
  switch (event.type) {
    case "recipientEdited": {
      const phase = state.phase === "sent" || state.phase === "error" ? "idle" : state.phase;
      return { ...state, recipient: event.text, recipientFingerprint: null, phase };
    }
    case "subjectEdited":
      return { ...state, subject: event.text };
    case "bodyEdited":
      return { ...state, body: event.text };
    case "sendStarted":
      return { ...state, phase: "looking-up", errorText: "", recipientFingerprint: null };
    case "proofVerified":
      return { ...state, recipientFingerprint: event.fingerprint };
    case "sealing":
      return { ...state, phase: "sealing" };
    case "solvingPow":
      return { ...state, phase: "solving-pow" };
    case "sent":
      return { ...state, phase: "sent", sentTo: event.to, subject: "", body: "" };
    case "failed":
      return { ...state, phase: "error", errorText: event.errorText };
  }
}
