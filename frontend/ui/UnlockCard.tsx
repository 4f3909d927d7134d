import { ScreenTextField } from "./ScreenTextField";
import { StatusLine } from "./StatusLine";

export interface UnlockCardProps {
  phrase: string;
  failed: boolean;
  onPhraseChange(phrase: string): void;
  onUnlock(): void;
  onStartOver(): void;
}

export function UnlockCard({ phrase, failed, onPhraseChange, onUnlock, onStartOver }: UnlockCardProps) {
  return (
    <div class="card">
      <h2>Unlock your keys</h2>
      <p class="lead">A sealed vault already exists on this device. Enter your seed phrase to unlock it.</p>
      <div class="address-input">
        <ScreenTextField
          value={phrase}
          label="Seed phrase"
          placeholder="twelve words separated by spaces"
          onText={onPhraseChange}
        />
      </div>
      {failed && <StatusLine error>wrong seed phrase, or vault is corrupt</StatusLine>}
      <button type="button" class="primary" onClick={onUnlock}>
        Unlock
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
