// Where a proof of work runs. Awaiting the platform's hash once per counter
// costs seconds per message or registration, so the blocking search runs on a
// worker thread whenever the web view offers one; the awaited search on the
// page remains for a web view without workers, or whose worker fails.
import { awaitedSearch, type ProofOfWorkTask } from "./pow";
import type { ProofOfWorkAnswer, ProofOfWorkRequest } from "./pow.worker";

interface PendingTask {
  resolve(nonce: string): void;
  reject(failure: Error): void;
}

// One worker for the life of the page: a fresh one per delivery would pay
// its start-up and run the search before the engine has compiled it.
let worker: Worker | null = null;
let nextTaskId = 0;
const pending = new Map<number, PendingTask>();

function proofOfWorkWorker(): Worker {
  if (worker !== null) return worker;
  const started = new Worker(new URL("./pow.worker.ts", import.meta.url), { type: "module" });
  started.onmessage = ({ data }: MessageEvent<ProofOfWorkAnswer>) => {
    pending.get(data.id)?.resolve(data.nonce);
    pending.delete(data.id);
  };
  // A worker that cannot load, or dies, fails every task it holds and is
  // replaced on the next call.
  started.onerror = (event: ErrorEvent) => {
    const failure = new Error("proof-of-work worker failed: " + event.message);
    for (const task of pending.values()) task.reject(failure);
    pending.clear();
    started.terminate();
    worker = null;
  };
  worker = started;
  return started;
}

export function workerSearch(task: ProofOfWorkTask): Promise<string> {
  return new Promise((resolve, reject) => {
    const request: ProofOfWorkRequest = { id: nextTaskId++, ...task };
    pending.set(request.id, { resolve, reject });
    proofOfWorkWorker().postMessage(request);
  });
}

// The one way the rest of the mail core pays a proof of work.
export async function solve(task: ProofOfWorkTask): Promise<string> {
  if (typeof Worker === "function") {
    try {
      return await workerSearch(task);
    } catch {
      // The page's own search takes over.
    }
  }
  return awaitedSearch(task);
}
