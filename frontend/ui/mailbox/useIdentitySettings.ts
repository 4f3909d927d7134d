// The open identity's settings, saved the moment one changes.
import { useState } from "preact/hooks";
import { type IdentitySettings, loadIdentitySettings, saveIdentitySettings } from "../../core/identitySettings";

export function useIdentitySettings(address: string): [IdentitySettings, (changed: Partial<IdentitySettings>) => void] {
  const [settings, setSettings] = useState(() => loadIdentitySettings(address));
  const change = (changed: Partial<IdentitySettings>) => {
    const next = { ...settings, ...changed };
    saveIdentitySettings(address, next);
    // A new object even when nothing changed, so that a field holding a refused value shows the kept one again.
    setSettings(next);
  };
  return [settings, change];
}
