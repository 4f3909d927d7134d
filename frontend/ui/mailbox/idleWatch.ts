// Tells when nobody has used the window for a while: no key press, pointer
// move or click. Activity only notes the time; the one timer wakes when the
// limit could first have passed and sleeps again for whatever is left, so a
// moving pointer costs no timers.
const ACTIVITY_EVENTS = ["keydown", "pointermove", "pointerdown"];

// Calls onIdle once, after idleMs without activity on target, and stops watching. The returned function stops it earlier.
export function watchForIdle(target: EventTarget, idleMs: number, onIdle: () => void): () => void {
  let lastActivity = Date.now();
  let timer: ReturnType<typeof setTimeout> | undefined;

  const stop = () => {
    clearTimeout(timer);
    for (const name of ACTIVITY_EVENTS) target.removeEventListener(name, noteActivity, true);
  };
  const expire = () => {
    stop();
    onIdle();
  };
  const wake = () => {
    const left = lastActivity + idleMs - Date.now();
    if (left <= 0) expire();
    else timer = setTimeout(wake, left);
  };
  // Timers wait while the computer sleeps or the window is hidden: activity
  // that comes after a longer silence than the limit finds it already passed.
  function noteActivity() {
    if (Date.now() - lastActivity >= idleMs) expire();
    else lastActivity = Date.now();
  }

  // Seen before any handler of the page can stop it.
  for (const name of ACTIVITY_EVENTS) target.addEventListener(name, noteActivity, { capture: true, passive: true });
  timer = setTimeout(wake, idleMs);
  return stop;
}
