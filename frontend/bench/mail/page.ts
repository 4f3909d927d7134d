// The mail check benchmark page: runs the benchmark once and hands the figures to the host through the title.
import { runMailCheckBenchmark } from "./mailCheck.bench";

async function run(): Promise<void> {
  try {
    document.title = "bench:" + JSON.stringify(await runMailCheckBenchmark());
  } catch (failure) {
    document.title = "bench:" + JSON.stringify({ error: String(failure) });
  }
}

void run();
