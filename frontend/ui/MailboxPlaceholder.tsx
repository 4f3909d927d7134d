// Stands in for the mailbox until its tabs exist: it shows whose mailbox this is.
export interface MailboxPlaceholderProps {
  address: string;
}

export function MailboxPlaceholder({ address }: MailboxPlaceholderProps) {
  return (
    <div class="card">
      <div class="mailbox-address">{address}</div>
    </div>
  );
}
