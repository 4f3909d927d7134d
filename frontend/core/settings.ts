// Deployment settings, compiled in at build time; the defaults serve the
// local development deployment.
export const mailDomain: string = import.meta.env.VITE_MAIL_DOMAIN ?? "hushbox.test";
export const directoryBaseUrl: string =
  import.meta.env.VITE_DIRECTORY_BASE_URL ?? "https://127.0.0.1:8443";
export const relayBaseUrl: string =
  import.meta.env.VITE_RELAY_BASE_URL ?? "http://relay-placeholder.onion";
// The directory's Ed25519 key, 64 lower-case hexadecimal digits, that signs
// its tree heads. It comes only from the deployment: without one no head,
// and so no key from the directory, is trusted.
export const directoryPublicKey: string = import.meta.env.VITE_DIRECTORY_PUBLIC_KEY ?? "";
