import { useState } from "preact/hooks";
import { ScreenTextField } from "./ScreenTextField";
import { StatusLine } from "./StatusLine";

export interface UnlockCardProps {
  phrase: string;
  failed: boolean;
  // The key is being derived from the phrase.
  unlocking: boolean;
  onPhraseChange(phrase: string): void;
  onUnlock(): void;
  onStartOver(): void;
}

const PHRASE_FIELD_ID = "unlock-phrase";

export function UnlockCard({ phrase, failed, unlocking, onPhraseChange, onUnlock, onStartOver }: UnlockCardProps) {
  const [phraseShown, setPhraseShown] = useState(false);
  return (
    <div class="card">
      <h2>Unlock your keys</h2>
      <p class="lead">A sealed vault already exists on this device. Enter your seed phrase to unlock it.</p>
      <div class="address-input">
        <ScreenTextField
          id={PHRASE_FIELD_ID}
          value={phrase}
          label="Seed phrase"
          placeholder="twelve words separated by spaces"
          masked={!phraseShown}
          onText={onPhraseChange}
          onEnter={onUnlock}
        />
        <button
          type="button"
          class="field-toggle"
          aria-controls={PHRASE_FIELD_ID}
          aria-label={phraseShown ? "Hide seed phrase" : "Show seed phrase"}
          // A click leaves the focus in the field, so typing goes on where it was.
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => setPhraseShown(!phraseShown)}
        >
          {phraseShown ? "Hide" : "Show"}
        </button>
      </div>
      {failed && <StatusLine error>wrong seed phrase, or vault is corrupt</StatusLine>}
      <button type="button" class="primary" disabled={unlocking} onClick={onUnlock}>
        {unlocking ? "Unlocking…" : "Unlock"}
      </button>
      {/* One press wipes this device's identity: development and test builds only. */}
      {__HUSHBOX_DEV_CONTROLS__ && (
        <button type="button" class="ghost" onClick={onStartOver}>
          Forgot it? Start over (dev only)
        </button>
      )}
    </div>
  );
}
