// The avatar text: the first two characters of the local part, in capitals.
export function senderInitials(address: string): string {
  const at = address.indexOf("@");
  const localPart = at < 0 ? address : address.slice(0, at);
  return Array.from(localPart).slice(0, 2).join("").toUpperCase();
}
