// The identities of the mail benchmarks, registered in the directory that the run started, and
// mail delivered to them as this client sends it: signed, bound to the recipient, carrying the
// directory's head, sealed to the recipient's key of today.
import { toHex } from "../core/bytes";
import { dayAfter, utcDay } from "../core/dayKeys/dayKey";
import { bundleForToday, newDayKeyRing, signedDayKeys } from "../core/dayKeys/dayKeyRing";
import { uploadDayKeys } from "../core/dayKeys/directoryDayKeys";
import { fetchTreeHead } from "../core/directory/client";
import { registerKeys } from "../core/directory/registration";
import { readSignedTreeHead } from "../core/directory/wire";
import { sealEnvelope } from "../core/envelope";
import { generateKeyBundle, type KeyBundle } from "../core/keys";
import { deliverToRelay, mailboxToken } from "../core/relay";
import { mailDomain } from "../core/settings";

export interface Identity {
  address: string;
  bundle: KeyBundle;
}

// About a kilobyte of text, a short letter.
export const BODY = "The minutes of Tuesday's meeting are below; corrections by Friday, please.\n".repeat(14);

// An identity of the older kind: one ratchet key, the one its entry logs.
export async function registeredIdentity(name: string): Promise<Identity> {
  const identity = { address: `${name}@${mailDomain}`, bundle: await generateKeyBundle() };
  await registerKeys(identity.address, identity.bundle);
  return identity;
}

// An identity that publishes day keys, registered on its first day `daysAgo` days back (so that
// today's key is not the logged one), brought to today and its month of day keys published.
export async function dayKeyIdentity(name: string, daysAgo: number): Promise<Identity> {
  const address = `${name}@${mailDomain}`;
  const made = await generateKeyBundle();
  const today = utcDay(Date.now());
  const firstDay = dayAfter(today, -daysAgo);
  const first = { ...made, dayKeys: newDayKeyRing(firstDay, made.ratchet, 0) };
  await registerKeys(address, first);
  const bundle = bundleForToday(bundleForToday(first, firstDay), today);
  const uploaded = await uploadDayKeys(address, signedDayKeys(bundle, address, today));
  if (!uploaded.ok) throw new Error(`day keys of ${address} not published: ${uploaded.status} ${uploaded.error}`);
  return { address, bundle };
}

export async function deliverMail(count: number, senders: Identity[], owner: Identity, round: string): Promise<void> {
  const read = readSignedTreeHead(await fetchTreeHead());
  if (!read.ok) throw new Error("tree head unreadable: " + read.detail);
  const head = read.head;
  const recipientKey = toHex(owner.bundle.ratchet.publicKey);
  const token = await mailboxToken(recipientKey);
  for (let index = 0; index < count; index++) {
    const sender = senders[index % senders.length];
    const subject = `Minutes ${round}.${index}`;
    const sealed = await sealEnvelope(sender.bundle, sender.address, owner.address, recipientKey, subject, BODY, head);
    await deliverToRelay(token, sealed);
  }
}
