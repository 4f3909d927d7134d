// A card's view of the directory's history outside a mailbox: the identity's
// own pins in the page's storage, with nobody drawing from the reports.
import { localTreeHeadPins } from "../../core/directory/pins";
import type { TrustSession } from "../../core/directory/trust";

export function trustSessionFor(address: string): TrustSession {
  return { pins: localTreeHeadPins(address), headsChecked: () => undefined };
}
