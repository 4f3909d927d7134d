// The benchmark page: runs each benchmark once and hands the figures to the host through the title.
import { runPowBenchmark } from "./pow.bench";
import { runVaultBenchmark } from "./vault.bench";

async function run(): Promise<void> {
  try {
    const vault = await runVaultBenchmark();
    const pow = await runPowBenchmark();
    document.title = "bench:" + JSON.stringify({ vault, pow });
  } catch (failure) {
    document.title = "bench:" + JSON.stringify({ error: String(failure) });
  }
}

void run();
