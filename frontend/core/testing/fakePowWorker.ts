// Stands in for the web view's Worker, which the test environment lacks:
// each task is answered later with the worker's own search, or with an
// error event when the worker is made to fail.
import { solveProofOfWorkSync } from "../pow";
import type { ProofOfWorkTask } from "../pow.worker";

export class FakePowWorker {
  static created: FakePowWorker[] = [];
  static failWith: string | null = null;

  onmessage: ((event: { data: string }) => void) | null = null;
  onerror: ((event: { message: string }) => void) | null = null;
  readonly tasks: ProofOfWorkTask[] = [];
  terminated = false;

  constructor(
    readonly scriptUrl: URL,
    readonly options: WorkerOptions,
  ) {
    FakePowWorker.created.push(this);
  }

  postMessage(task: ProofOfWorkTask): void {
    this.tasks.push(task);
    const failure = FakePowWorker.failWith;
    setTimeout(() => {
      if (failure !== null) this.onerror?.({ message: failure });
      else this.onmessage?.({ data: solveProofOfWorkSync(task.token, task.blobDigest, task.difficulty) });
    });
  }

  terminate(): void {
    this.terminated = true;
  }

  static reset(): void {
    FakePowWorker.created = [];
    FakePowWorker.failWith = null;
  }
}
