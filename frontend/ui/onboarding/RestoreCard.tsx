// Brings an identity back on this device from its address and twelve words.
import type { TreeHeadPins } from "../../core/directory/pins";
import { mailDomain } from "../../core/settings";
import type { UnlockedVault } from "../../core/vault";
import { ScreenTextField } from "../ScreenTextField";
import { StatusLine } from "../StatusLine";
import { useRestore } from "./useRestore";

export interface RestoreCardProps {
  onRestored(vault: UnlockedVault, pins: TreeHeadPins): void;
  onBack(): void;
}

export function RestoreCard({ onRestored, onBack }: RestoreCardProps) {
  const [form, actions] = useRestore(onRestored);
  const restoring = form.progress.status === "restoring";
  return (
    <div class="card">
      <h2>Restore from recovery words</h2>
      <p class="lead">
        Type your address and your twelve words. This device takes over the identity: it publishes new day keys, and
        the old device stops receiving mail.
      </p>
      <p class="lead">
        Mail kept only on the old device, and mail sealed to its day keys, is gone unless you restore an encrypted
        backup. Anyone who has the words can do this restore: keep them secret.
      </p>
      <div class="address-input">
        <ScreenTextField value={form.addressInput} label="Address" placeholder="yourname" onText={actions.editAddress} />
        <span class="suffix">{"@" + mailDomain}</span>
      </div>
      <div class="address-input">
        <ScreenTextField
          value={form.words}
          label="Recovery words"
          placeholder="twelve words separated by spaces"
          onText={actions.editWords}
          focusOnShow={false}
        />
      </div>
      {restoring && <StatusLine>restoring…</StatusLine>}
      {form.progress.status === "failed" && <StatusLine error>{form.progress.text}</StatusLine>}
      <button type="button" class="primary" disabled={!form.canRestore} onClick={() => void actions.restore()}>
        Restore
      </button>
      <button type="button" class="ghost" disabled={!form.canRestore} onClick={() => void actions.restoreFromBackupFile()}>
        Restore from a backup file…
      </button>
      {/* Not while a restore is under way: its outcome would land on another screen. */}
      <button type="button" class="ghost" disabled={restoring} onClick={onBack}>
        Back
      </button>
    </div>
  );
}
