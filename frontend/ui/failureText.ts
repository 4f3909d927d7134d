// Failures are shown as they came: an error's message, or the text form of
// anything else (the shell's command rejects with plain text).
export function failureText(failure: unknown): string {
  const message = (failure as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== "" ? message : String(failure);
}
