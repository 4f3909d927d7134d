// Runs the blocking proof-of-work search off the page's thread. Tasks are
// answered one at a time, in order, each with the id it came with.
import { solveProofOfWorkSync } from "./pow";

export interface ProofOfWorkTask {
  token: string;
  blobDigest: Uint8Array;
  difficulty: number;
}

export interface ProofOfWorkRequest extends ProofOfWorkTask {
  id: number;
}

export interface ProofOfWorkAnswer {
  id: number;
  nonce: string;
}

self.onmessage = ({ data }: MessageEvent<ProofOfWorkRequest>) => {
  const answer: ProofOfWorkAnswer = { id: data.id, nonce: solveProofOfWorkSync(data.token, data.blobDigest, data.difficulty) };
  self.postMessage(answer);
};
