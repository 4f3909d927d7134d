// Deployment settings, compiled in at build time; the defaults serve the
// local development deployment.
import { readWitnessPolicy, type WitnessPolicy } from "./directory/witnessPolicy";

export const mailDomain: string = import.meta.env.VITE_MAIL_DOMAIN ?? "hushbox.test";
export const directoryBaseUrl: string =
  import.meta.env.VITE_DIRECTORY_BASE_URL ?? "https://127.0.0.1:8443";
export const relayBaseUrl: string =
  import.meta.env.VITE_RELAY_BASE_URL ?? "http://relay-placeholder.onion";
// The directory's Ed25519 key, 64 lower-case hexadecimal digits, that signs
// its tree heads. It comes only from the deployment: without one no head,
// and so no key from the directory, is trusted.
export const directoryPublicKey: string = import.meta.env.VITE_DIRECTORY_PUBLIC_KEY ?? "";
// The witnesses whose cosignatures make a head trusted, and how many must
// cosign it (one of them a witness that audits). Also only from the
// deployment: without them no head is trusted either.
export const witnessPolicy: WitnessPolicy = readWitnessPolicy(import.meta.env.VITE_WITNESSES, import.meta.env.VITE_WITNESS_QUORUM);
