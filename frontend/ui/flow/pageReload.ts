// Kept apart so that tests can watch the reload instead of performing it.
export function reloadPage(): void {
  window.location.reload();
}
