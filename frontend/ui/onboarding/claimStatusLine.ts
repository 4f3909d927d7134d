// What the claim screen's status line says, and whether it reads as an error.
import type { ClaimStatus } from "./availabilityCheck";

export interface StatusLine {
  text: string;
  isError: boolean;
}

const TEXTS: Record<ClaimStatus, string> = {
  idle: "",
  checking: "checking the key log…",
  available: "available · not yet written to the key log",
  taken: "already claimed — pick another",
  error: "couldn't reach the key directory — is directory-service running?",
};

export const INVALID_NAME_HINT = "3+ characters, letters/numbers/./- only";

// No line at all while nothing is typed; an invalid name gets a hint in
// the normal colour, since nothing has failed.
export function claimStatusLine(localPart: string, valid: boolean, status: ClaimStatus): StatusLine | null {
  if (localPart === "") return null;
  if (!valid) return { text: INVALID_NAME_HINT, isError: false };
  return { text: TEXTS[status], isError: status === "taken" || status === "error" };
}
