// Short age of a time stamp, as of the view's latest drawing.
const MINUTE = 60;
const HOUR = 3600;
const DAY = 86400;

export function relativeTime(timestampMs: number, nowMs: number = Date.now()): string {
  // Halves round upwards; a time stamp from a clock ahead of ours counts as now.
  const seconds = Math.max(0, Math.floor((nowMs - timestampMs) / 1000 + 0.5));
  if (seconds < MINUTE) return "just now";
  if (seconds < HOUR) return Math.floor(seconds / MINUTE) + "m ago";
  if (seconds < DAY) return Math.floor(seconds / HOUR) + "h ago";
  return Math.floor(seconds / DAY) + "d ago";
}
