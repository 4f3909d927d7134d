// A new identity that keeps day keys: the words, the signing key they bring
// back, and a ring whose first key, today's at epoch 0, is the ratchet key
// its log entry names.
import { generateIdentity, type NewIdentity } from "../keys";
import { utcDay } from "./dayKey";
import { bundleForToday, newDayKeyRing } from "./dayKeyRing";

export async function generateDayKeyIdentity(now: number): Promise<NewIdentity> {
  const { phrase, bundle } = await generateIdentity();
  const today = utcDay(now);
  return { phrase, bundle: bundleForToday({ ...bundle, dayKeys: newDayKeyRing(today, bundle.ratchet, 0) }, today) };
}
