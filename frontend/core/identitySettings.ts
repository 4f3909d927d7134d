// Each identity's everyday choices, kept in local storage: nothing in them is
// secret, and they are needed before the vault opens. The stored text may have
// been changed by anyone with the disk: each value is checked on reading, and
// one that is damaged or out of range reads as its default.
import { parseShallowJson } from "./boundedJson";

export type NotificationLevel = "off" | "new-message" | "sender" | "sender-and-subject";

export interface IdentitySettings {
  checkIntervalMinutes: number;
  notificationLevel: NotificationLevel;
  // Null: the mailbox never locks itself.
  autoLockMinutes: number | null;
  startAtLogin: boolean;
}

export const CHECK_INTERVAL_MINUTES = { min: 1, max: 60 };
export const NOTIFICATION_LEVELS: NotificationLevel[] = ["off", "new-message", "sender", "sender-and-subject"];
export const AUTO_LOCK_MINUTES: number[] = [5, 15, 30, 60];

export const DEFAULT_IDENTITY_SETTINGS: IdentitySettings = {
  checkIntervalMinutes: 5,
  notificationLevel: "new-message",
  autoLockMinutes: null,
  startAtLogin: false,
};

// Far more than the settings ever take: a longer text is not ours.
const MAX_STORED_LENGTH = 512;

const storageKey = (address: string) => "hushbox.settings." + address;

export function loadIdentitySettings(address: string): IdentitySettings {
  const text = localStorage.getItem(storageKey(address));
  const stored = text !== null && text.length <= MAX_STORED_LENGTH ? parseShallowJson(text, 1) : undefined;
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return { ...DEFAULT_IDENTITY_SETTINGS };
  const { checkIntervalMinutes, notificationLevel, autoLockMinutes, startAtLogin } = stored as Record<string, unknown>;
  const defaults = DEFAULT_IDENTITY_SETTINGS;
  return {
    checkIntervalMinutes: isCheckInterval(checkIntervalMinutes) ? checkIntervalMinutes : defaults.checkIntervalMinutes,
    notificationLevel: NOTIFICATION_LEVELS.find((level) => level === notificationLevel) ?? defaults.notificationLevel,
    autoLockMinutes: autoLockMinutes === null || AUTO_LOCK_MINUTES.includes(autoLockMinutes as number) ? (autoLockMinutes as number | null) : defaults.autoLockMinutes,
    startAtLogin: typeof startAtLogin === "boolean" ? startAtLogin : defaults.startAtLogin,
  };
}

export function saveIdentitySettings(address: string, settings: IdentitySettings): void {
  const { checkIntervalMinutes, notificationLevel, autoLockMinutes, startAtLogin } = settings;
  localStorage.setItem(storageKey(address), JSON.stringify({ checkIntervalMinutes, notificationLevel, autoLockMinutes, startAtLogin }));
}

export function isCheckInterval(value: unknown): value is number {
  return Number.isInteger(value) && (value as number) >= CHECK_INTERVAL_MINUTES.min && (value as number) <= CHECK_INTERVAL_MINUTES.max;
}
