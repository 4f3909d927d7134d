// A backup's keys taken into a restored device's bundle. The restored device
// publishes its own day keys from today on, so its ring stays as it is for
// today and ahead; the backup adds only the secrets of days before today that
// are still within the polling window, so mail the relay still holds for them
// can be opened. A secret of an expired day is never taken, whatever the file
// holds.
import { dayNumber } from "../dayKeys/dayKey";
import { isExpired } from "../dayKeys/dayWindows";
import type { KeyBundle } from "../keys";

export function mergeBackup(current: KeyBundle, backup: KeyBundle, today: string): KeyBundle {
  const ring = current.dayKeys;
  if (!ring || !backup.dayKeys) return current;
  const todayNumber = dayNumber(today)!;
  const held = new Set(ring.keys.map((key) => key.day));
  // One secret per day: the first a file lists, if it lists one twice.
  const taken = backup.dayKeys.keys.filter(
    (key) => dayNumber(key.day)! < todayNumber && !isExpired(key.day, today) && !held.has(key.day) && held.add(key.day),
  );
  if (taken.length === 0) return current;
  const keys = [...ring.keys, ...taken].sort((a, b) => (a.day < b.day ? -1 : a.day > b.day ? 1 : 0));
  return { ...current, dayKeys: { ...ring, keys } };
}
