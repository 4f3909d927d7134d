// Stands in for the web view's Worker, which the test environment lacks:
// each request is answered later with the worker's own search, or with an
// error event while the fake is told to fail.
import { nearNativeSearch } from "../pow/powWasm";
import type { ProofOfWorkAnswer, ProofOfWorkRequest } from "../pow/pow.worker";

export class FakePowWorker {
  static created: FakePowWorker[] = [];
  static failWith: string | null = null;

  onmessage: ((event: { data: ProofOfWorkAnswer }) => void) | null = null;
  onerror: ((event: { message: string }) => void) | null = null;
  readonly requests: ProofOfWorkRequest[] = [];
  terminated = false;

  constructor(
    readonly scriptUrl: URL,
    readonly options: WorkerOptions,
  ) {
    FakePowWorker.created.push(this);
  }

  postMessage(request: ProofOfWorkRequest): void {
    this.requests.push(request);
    const failure = FakePowWorker.failWith;
    setTimeout(() => {
      if (failure !== null) return this.onerror?.({ message: failure });
      const nonce = nearNativeSearch(request);
      this.onmessage?.({ data: { id: request.id, nonce } });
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
