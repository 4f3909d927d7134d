import { useState } from "preact/hooks";
import { mailDomain } from "../../core/settings";
import { ScreenTextField } from "../ScreenTextField";
import { StatusLine } from "../StatusLine";
import { fullAddress, isValidLocalPart, normaliseLocalPart } from "./addressRules";
import { claimStatusLine } from "./claimStatusLine";
import { useAvailability } from "./useAvailability";

export interface ClaimAddressCardProps {
  onClaim(address: string): void;
  onRestore(): void;
}

export function ClaimAddressCard({ onClaim, onRestore }: ClaimAddressCardProps) {
  const [input, setInput] = useState("");
  const localPart = normaliseLocalPart(input);
  const valid = isValidLocalPart(localPart);
  const candidate = fullAddress(localPart);
  const status = useAvailability(valid ? candidate : null);
  const line = claimStatusLine(localPart, valid, status);

  return (
    <div class="card">
      <h2>Claim an address</h2>
      <p class="lead">
        No phone number, no recovery email. The address is a public label. The key behind it is generated on this
        device in the next step and is never uploaded.
      </p>
      <div class="address-input">
        <ScreenTextField value={input} label="Address" placeholder="yourname" onText={setInput} />
        <span class="suffix">{"@" + mailDomain}</span>
      </div>
      {line && <StatusLine error={line.isError}>{line.text}</StatusLine>}
      <button type="button" class="primary" disabled={status !== "available"} onClick={() => onClaim(candidate)}>
        Continue
      </button>
      <button type="button" class="ghost" onClick={onRestore}>
        Restore from recovery words
      </button>
    </div>
  );
}
