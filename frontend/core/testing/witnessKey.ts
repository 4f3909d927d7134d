// The witness the tests require: RFC 8032's second test vector, whose public
// half vite.config.ts compiles in as the deployment's one auditing witness.
import { ed25519 } from "@noble/curves/ed25519.js";
import { fromHex } from "../bytes";

export const testWitnessName = "witness.hushbox.test/auditor";
export const testWitnessSecretKey = fromHex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
export const testWitnessPublicKey = ed25519.getPublicKey(testWitnessSecretKey);
