// How long the page waits for the outside services. A relay call crosses Tor
// (and may wait for a bootstrap), so it gets longer than a directory call;
// the shell ends its own Tor calls a little after the relay limit.
export const DIRECTORY_TIMEOUT_MS = 30_000;
export const RELAY_TIMEOUT_MS = 120_000;
