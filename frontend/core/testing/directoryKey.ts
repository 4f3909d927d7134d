// The directory key the tests run with: RFC 8032's first test vector, whose
// public half vite.config.ts compiles in as the pinned directory key.
import { ed25519 } from "@noble/curves/ed25519.js";
import { fromHex } from "../bytes";

export const testDirectorySecretKey = fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
export const testDirectoryPublicKey = ed25519.getPublicKey(testDirectorySecretKey);
