// Where a delivery's proof of work runs. Awaiting the platform's hash once
// per counter costs seconds per message, so the blocking search runs on a
// worker thread whenever the web view offers one; the awaited search on the
// page remains for a web view without workers.
import { solveProofOfWork } from "./pow";
import type { ProofOfWorkTask } from "./pow.worker";

export function solveInWorker(task: ProofOfWorkTask): Promise<string> {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL("./pow.worker.ts", import.meta.url), { type: "module" });
    worker.onmessage = ({ data }: MessageEvent<string>) => {
      worker.terminate();
      resolve(data);
    };
    worker.onerror = (event: ErrorEvent) => {
      worker.terminate();
      reject(new Error("proof-of-work worker failed: " + event.message));
    };
    worker.postMessage(task);
  });
}

export async function solveDeliveryProofOfWork(token: string, blobDigest: Uint8Array, difficulty: number): Promise<string> {
  if (typeof Worker === "function") {
    try {
      return await solveInWorker({ token, blobDigest, difficulty });
    } catch {
      // A worker that cannot start (or dies) leaves the search to the page.
    }
  }
  return solveProofOfWork(token, blobDigest, difficulty);
}
