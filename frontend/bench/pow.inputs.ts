// Twenty fixed deliveries (mailbox token and message digest) shared by the
// proof-of-work benchmark and the test that all solvers agree on them.
import { sha256 } from "@noble/hashes/sha2.js";
import { toHex, utf8Encode } from "../core/bytes";

export interface PowInput {
  token: string;
  blobDigest: Uint8Array;
}

export const powBenchmarkInputs: PowInput[] = Array.from({ length: 20 }, (_, i) => ({
  token: toHex(sha256(utf8Encode("benchmark mailbox " + i))),
  blobDigest: sha256(utf8Encode("benchmark message " + i)),
}));
