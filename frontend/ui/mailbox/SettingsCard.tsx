// The settings tab: the open identity's everyday choices, each saved the
// moment it changes.
import {
  AUTO_LOCK_MINUTES,
  CHECK_INTERVAL_MINUTES,
  type IdentitySettings,
  NOTIFICATION_LEVELS,
  type NotificationLevel,
} from "../../core/identitySettings";
import { KeyRow } from "./KeyRow";

export interface SettingsCardProps {
  settings: IdentitySettings;
  onChange(changed: Partial<IdentitySettings>): void;
}

const NOTIFICATION_TEXTS: Record<NotificationLevel, string> = {
  off: "Off",
  "new-message": "New message",
  sender: "Sender",
  "sender-and-subject": "Sender and subject",
};

const NEVER = "never";

export function SettingsCard({ settings, onChange }: SettingsCardProps) {
  const { checkIntervalMinutes, notificationLevel, autoLockMinutes, startAtLogin } = settings;
  return (
    <div class="card">
      <h2>Settings</h2>
      <KeyRow label="Check for mail every">
        <div class="setting">
          <input
            type="number"
            aria-label="Check for mail every"
            min={CHECK_INTERVAL_MINUTES.min}
            max={CHECK_INTERVAL_MINUTES.max}
            step={1}
            value={checkIntervalMinutes}
            onChange={(event) => onChange({ checkIntervalMinutes: intervalFrom(event.currentTarget.value, checkIntervalMinutes) })}
          />
          minutes
        </div>
      </KeyRow>
      <KeyRow label="Notifications">
        <div class="setting">
          <select
            aria-label="Notifications"
            value={notificationLevel}
            onChange={(event) => {
              const value = event.currentTarget.value;
              onChange({ notificationLevel: NOTIFICATION_LEVELS.find((level) => level === value) ?? notificationLevel });
            }}
          >
            {NOTIFICATION_LEVELS.map((level) => (
              <option key={level} value={level}>
                {NOTIFICATION_TEXTS[level]}
              </option>
            ))}
          </select>
        </div>
      </KeyRow>
      <KeyRow label="Lock after">
        <div class="setting">
          <select
            aria-label="Lock after"
            value={autoLockMinutes === null ? NEVER : String(autoLockMinutes)}
            onChange={(event) => {
              const value = event.currentTarget.value;
              onChange({ autoLockMinutes: AUTO_LOCK_MINUTES.find((minutes) => String(minutes) === value) ?? null });
            }}
          >
            <option value={NEVER}>Never</option>
            {AUTO_LOCK_MINUTES.map((minutes) => (
              <option key={minutes} value={String(minutes)}>
                {minutes + " minutes idle"}
              </option>
            ))}
          </select>
        </div>
      </KeyRow>
      <KeyRow label="Start at login">
        <div class="setting">
          <input type="checkbox" aria-label="Start at login" checked={startAtLogin} onChange={(event) => onChange({ startAtLogin: event.currentTarget.checked })} />
        </div>
      </KeyRow>
    </div>
  );
}

// A whole number of minutes brought into the allowed range; a field left empty keeps the current interval.
function intervalFrom(text: string, current: number): number {
  const minutes = Math.round(Number(text));
  if (text.trim() === "" || !Number.isFinite(minutes)) return current;
  return Math.min(CHECK_INTERVAL_MINUTES.max, Math.max(CHECK_INTERVAL_MINUTES.min, minutes));
}
