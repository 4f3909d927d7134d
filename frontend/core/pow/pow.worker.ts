// Runs the blocking proof-of-work search off the page's thread. Tasks are
// answered one at a time, in order, each with the id it came with.
import type { ProofOfWorkTask } from "./pow";
import { nearNativeSearch } from "./powWasm";

export type ProofOfWorkRequest = ProofOfWorkTask & { id: number };

export interface ProofOfWorkAnswer {
  id: number;
  nonce: string;
}

self.onmessage = ({ data }: MessageEvent<ProofOfWorkRequest>) => {
  const answer: ProofOfWorkAnswer = { id: data.id, nonce: nearNativeSearch(data) };
  self.postMessage(answer);
};
