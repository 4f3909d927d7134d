// Danger banners over every tab: the directory showed two histories, this
// device's pinned head is gone, the directory does not prove its history, or
// it does not hold this vault's keys for the user's own address.
import type { OwnKeys } from "./ownEntryCheck";

export const TWO_HISTORIES_BANNER = "directory showed two histories.";
export const TWO_HISTORIES_WARNING =
  " The key directory signed two versions of its log that cannot both be true, so it may be showing your correspondents other keys than it shows you. Sending is refused from now on; both signed heads are kept on the status tab.";
export const PIN_LOST_BANNER = "the pinned tree head is missing.";
export const PIN_LOST_WARNING =
  " The key directory's tree head that this device had verified is no longer where it was kept, so a history the directory rewrote since could not be told apart from the true one. Sending is refused from now on.";
export const UNPROVEN_HISTORY_BANNER = "directory does not prove its history.";
export const UNPROVEN_HISTORY_WARNING =
  " The key directory has repeatedly failed to prove that its newer log extends the one this device has seen, so it may be showing your correspondents other keys than it shows you. Sending to anyone whose entry needs the newer log waits until it does; the check keeps asking.";
export const REPLACED_BANNER = "your directory entry holds other keys.";
export const REPLACED_WARNING =
  " The key directory lists keys for this address that are not the ones in this vault, so mail sealed to this address may reach someone else. Verify out-of-band before trusting this mailbox.";
export const MISSING_BANNER = "your address is not in the directory.";
export const MISSING_WARNING =
  " The key directory has no entry for this address, so nobody can look up your keys to write to you, and the address may be claimed by someone else.";

export interface DirectoryBannersProps {
  held: boolean;
  pinLost: boolean;
  historyUnproven: boolean;
  ownKeys: OwnKeys;
}

export function DirectoryBanners({ held, pinLost, historyUnproven, ownKeys }: DirectoryBannersProps) {
  return (
    <>
      {held && <Banner title={TWO_HISTORIES_BANNER} text={TWO_HISTORIES_WARNING} />}
      {pinLost && <Banner title={PIN_LOST_BANNER} text={PIN_LOST_WARNING} />}
      {!held && !pinLost && historyUnproven && <Banner title={UNPROVEN_HISTORY_BANNER} text={UNPROVEN_HISTORY_WARNING} />}
      {ownKeys === "replaced" && <Banner title={REPLACED_BANNER} text={REPLACED_WARNING} />}
      {ownKeys === "missing" && <Banner title={MISSING_BANNER} text={MISSING_WARNING} />}
    </>
  );
}

// Between the cards the banner takes the cards' own 16 px gap on both sides.
const BETWEEN_CARDS = { margin: "16px 0" };

function Banner({ title, text }: { title: string; text: string }) {
  return (
    <div class="spoofing-banner" role="alert" style={BETWEEN_CARDS}>
      <strong>{title}</strong>
      {text}
    </div>
  );
}
