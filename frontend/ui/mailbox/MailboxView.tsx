// The mailbox: whose it is, the four tabs, and the selected tab's card.
// Tab cards are made on selection and discarded on leaving; the session's
// keys (kept up day by day), the directory's pinned history, the
// self-monitoring, the inbox with its mail checks (which run on their own
// while the mailbox is open), the message being composed (with its send), the
// identity's settings and the idle watch that locks belong to the mailbox
// and survive tab switches. Locking unmounts the mailbox, which ends them all.
import { useState } from "preact/hooks";
import type { TreeHeadPins } from "../../core/directory/pins";
import type { KeyBundle } from "../../core/keys";
import type { VaultSealer } from "../../core/vault";
import { ComposeCard } from "../compose/ComposeCard";
import { useCompose } from "../compose/useCompose";
import type { InboxItem } from "../inbox/checkMail";
import { InboxCard } from "../inbox/InboxCard";
import { useInbox } from "../inbox/useInbox";
import { DirectoryBanners } from "./DirectoryBanners";
import { SettingsCard } from "./SettingsCard";
import { useDirectoryTrust } from "./useDirectoryTrust";
import { StatusCard } from "./StatusCard";
import { useAutoLock } from "./useAutoLock";
import { useBackgroundChecks } from "./useBackgroundChecks";
import { useDayKeyUpkeep } from "./useDayKeyUpkeep";
import { useArrivalNotifications, useNotificationClicks, useSecurityNotifications } from "./useDesktopNotifications";
import { useIdentitySettings } from "./useIdentitySettings";
import type { SecurityEvent } from "../../core/notifications/notificationFor";
import type { OwnEntryCheck } from "./ownEntryCheck";
import type { DirectoryTrust } from "./useDirectoryTrust";
import { useOwnEntryCheck } from "./useOwnEntryCheck";
import { usePublishAgain } from "./usePublishAgain";

export type MailboxTab = "inbox" | "compose" | "status" | "settings";

const TABS: MailboxTab[] = ["inbox", "compose", "status", "settings"];

const SELECTED_TAB_STYLE = { margin: 0, flex: 1, borderColor: "var(--accent)", color: "var(--accent)" };
const TAB_STYLE = { margin: 0, flex: 1 };

export interface MailboxViewProps {
  address: string;
  bundle: KeyBundle;
  // The identity's sealed pins, opened with the vault.
  pins: TreeHeadPins;
  // Seals the vault again when the day keys change; holds the key that seals backups.
  sealer: VaultSealer;
  // Forgets the opened keys: the flow shows the unlock screen instead of the mailbox.
  onLock(): void;
  onStartOver(): void;
  // The items each successful mail check newly kept.
  onChecked?(newItems: InboxItem[]): void;
}

const IGNORE_NEW_ITEMS = () => undefined;

export function MailboxView({ address, bundle: opened, pins, sealer, onLock, onStartOver, onChecked = IGNORE_NEW_ITEMS }: MailboxViewProps) {
  const [tab, setTab] = useState<MailboxTab>("inbox");
  const [settings, changeSettings] = useIdentitySettings(address);
  useAutoLock(settings.autoLockMinutes, onLock);
  const { bundle, keepUp, dayKeysRefusal } = useDayKeyUpkeep(address, opened, sealer);
  const trust = useDirectoryTrust(address, pins);
  const [ownEntryCheck, recheckOwnEntry] = useOwnEntryCheck(address, bundle, trust);
  const publication = usePublishAgain(address, bundle, pins, recheckOwnEntry);
  const [composeState, composeActions] = useCompose(address, bundle, trust);
  const [inboxState, inboxActions] = useInbox(address, bundle, trust, keepUp);
  const notifyArrivals = useArrivalNotifications(settings.notificationLevel);
  const checkNow = useBackgroundChecks(inboxActions.check, settings.checkIntervalMinutes, (newItems) => {
    notifyArrivals(newItems);
    onChecked(newItems);
  });
  useSecurityNotifications(securityEvents(ownEntryCheck, trust));
  useNotificationClicks((target) => {
    setTab("inbox");
    const item = inboxState.items.find((kept) => kept.digest === target);
    if (item) inboxActions.open(item);
    else inboxActions.back();
  });
  return (
    <>
      <div class="card">
        <div class="mailbox-address">{address}</div>
        <div role="tablist" aria-label="Mailbox" style={{ display: "flex", gap: "8px", marginTop: "16px" }}>
          {TABS.map((name) => (
            <button
              key={name}
              type="button"
              role="tab"
              aria-selected={name === tab}
              class="ghost"
              style={name === tab ? SELECTED_TAB_STYLE : TAB_STYLE}
              onClick={() => setTab(name)}
            >
              {name}
            </button>
          ))}
        </div>
      </div>
      <DirectoryBanners held={trust.held} pinLost={trust.pinLost} historyUnproven={trust.historyUnproven} ownKeys={ownEntryCheck.ownKeys} />
      {tab === "inbox" && <InboxCard state={inboxState} actions={{ ...inboxActions, check: checkNow }} />}
      {tab === "compose" && <ComposeCard state={composeState} actions={composeActions} />}
      {tab === "status" && (
        <StatusCard
          bundle={bundle}
          {...ownEntryCheck}
          trust={trust}
          publication={publication}
          dayKeysRefusal={dayKeysRefusal}
          backup={{ address, bundle, backupKey: sealer.backupKey }}
          onLock={onLock}
          onStartOver={onStartOver}
        />
      )}
      {tab === "settings" && <SettingsCard settings={settings} onChange={changeSettings} />}
    </>
  );
}

// What the user must hear about even with notifications off: another key or
// none published for this address, and a directory caught showing two histories.
function securityEvents(ownEntryCheck: OwnEntryCheck, trust: Pick<DirectoryTrust, "held" | "forkEvidence">): SecurityEvent[] {
  const events: SecurityEvent[] = [];
  const entry = ownEntryCheck.ownEntry;
  if (ownEntryCheck.ownKeys === "replaced") events.push({ kind: "own-entry-replaced", id: entry ? entry.signingPublicKey + entry.ratchetPublicKey : "" });
  if (ownEntryCheck.ownKeys === "missing") events.push({ kind: "own-entry-missing", id: "" });
  if (trust.held) events.push({ kind: "two-histories", id: trust.forkEvidence?.conflicting.rootHash ?? "" });
  return events;
}
