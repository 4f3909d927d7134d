// Runs the blocking proof-of-work search off the page's thread: one task in,
// one nonce out.
import { solveProofOfWorkSync } from "./pow";

export interface ProofOfWorkTask {
  token: string;
  blobDigest: Uint8Array;
  difficulty: number;
}

self.onmessage = ({ data }: MessageEvent<ProofOfWorkTask>) => {
  self.postMessage(solveProofOfWorkSync(data.token, data.blobDigest, data.difficulty));
};
