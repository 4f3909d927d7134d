// The compose tab: one message to one recipient, with each stage of the send
// on screen as it happens. Its state belongs to the mailbox, so a send that
// is still running when the user leaves the tab is shown with its outcome on
// coming back.
import { mailDomain } from "../../core/settings";
import { StatusLine } from "../StatusLine";
import { canSend, type ComposePhase, type ComposeState } from "./composeReducer";
import type { ComposeActions } from "./useCompose";

const PHASE_TEXTS: Partial<Record<ComposePhase, string>> = {
  "looking-up": "fetching recipient's key from the directory…",
  sealing: "sealing with HPKE…",
  "solving-pow": "solving the relay's proof-of-work…",
};

const MESSAGE_FIELD_STYLE = {
  flex: 1,
  resize: "vertical",
  background: "none",
  border: "none",
  outline: "none",
  color: "var(--text)",
  fontFamily: "inherit",
  fontSize: "14px",
} as const;

export interface ComposeCardProps {
  state: ComposeState;
  actions: ComposeActions;
}

export function ComposeCard({ state, actions }: ComposeCardProps) {
  const phaseText = PHASE_TEXTS[state.phase];
  return (
    <div class="card">
      <h2>Compose</h2>
      <p class="lead">
        Sealed with HPKE to the recipient's current directory key, verified against a real inclusion proof before
        anything is encrypted. The relay only ever sees a padded blob and a token.
      </p>
      <div class="address-input">
        <input
          type="text"
          value={state.recipient}
          aria-label="Recipient"
          placeholder={"recipient@" + mailDomain}
          spellcheck={false}
          autocomplete="off"
          autocapitalize="off"
          onInput={(event) => actions.editRecipient(event.currentTarget.value)}
        />
      </div>
      {state.recipientFingerprint !== null && (
        <StatusLine>{"recipient key " + state.recipientFingerprint + " · proof verified"}</StatusLine>
      )}
      <div class="address-input" style={{ marginTop: "10px" }}>
        <input
          type="text"
          value={state.subject}
          aria-label="Subject"
          placeholder="Subject"
          onInput={(event) => actions.editSubject(event.currentTarget.value)}
        />
      </div>
      <div class="address-input" style={{ marginTop: "10px" }}>
        <textarea
          rows={4}
          value={state.body}
          aria-label="Message"
          placeholder="Write something..."
          style={MESSAGE_FIELD_STYLE}
          onInput={(event) => actions.editBody(event.currentTarget.value)}
        />
      </div>
      {phaseText !== undefined && <StatusLine>{phaseText}</StatusLine>}
      {state.phase === "sent" && (
        <div class="badge badge-good" role="status" style={{ marginTop: "14px" }}>
          {"sealed and delivered to " + state.sentTo}
        </div>
      )}
      {state.phase === "error" && <StatusLine error>{state.errorText}</StatusLine>}
      <button type="button" class="primary" disabled={!canSend(state)} onClick={actions.send}>
        Seal and send
      </button>
    </div>
  );
}
