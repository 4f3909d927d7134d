// Hands a benchmark's figures to `make bench` for its summary table (see bench/figures.hpp).
import { appendFileSync } from "node:fs";

export function recordFigure(figure, measured, baseline, baselineValue, unit) {
  const path = process.env.HUSHBOX_BENCH_FIGURES;
  if (path) appendFileSync(path, `${[figure, measured, baseline, baselineValue, unit].join("\t")}\n`);
}
