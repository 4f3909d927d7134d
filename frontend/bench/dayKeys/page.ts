// The day keys' benchmark page: runs both benchmarks once and hands the figures to the host through the title.
import { runBatchPollBenchmark } from "./batchPoll.bench";
import { runDayKeySendBenchmark } from "./dayKeySend.bench";

async function run(): Promise<void> {
  try {
    const batchPoll = await runBatchPollBenchmark();
    const send = await runDayKeySendBenchmark();
    document.title = "bench:" + JSON.stringify({ batchPoll, send });
  } catch (failure) {
    document.title = "bench:" + JSON.stringify({ error: String(failure) });
  }
}

void run();
