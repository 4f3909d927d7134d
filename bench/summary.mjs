// The closing table of `make bench`: every figure the benchmarks recorded, its baseline, the ratio
// and the goal that the README's Benchmarks section states for it.
// Usage: node bench/summary.mjs FIGURES_FILE README
import { readFileSync } from "node:fs";

const [figuresFile, readme] = process.argv.slice(2);

function statedGoals(text) {
  const section = text.split(/^## /m).find((part) => part.startsWith("Benchmarks"));
  const goals = new Map();
  for (const line of (section ?? "").split("\n")) {
    const cells = line.split("|").map((cell) => cell.trim());
    if (cells.length === 4 && cells[1] && cells[2] && !/^-+$/.test(cells[1]) && cells[1] !== "figure") {
      goals.set(cells[1], cells[2]);
    }
  }
  return goals;
}

const number = (value) => (Math.abs(value) >= 100 ? value.toFixed(0) : value.toFixed(1));
const goals = statedGoals(readFileSync(readme, "utf8"));
console.log("| figure | measured | baseline | ratio | goal |");
console.log("|---|---:|---:|---:|---|");
for (const line of readFileSync(figuresFile, "utf8").split("\n").filter(Boolean)) {
  const [figure, measured, baseline, baselineValue, unit] = line.split("\t");
  const ours = Number(measured);
  const base = Number(baselineValue);
  const against = baseline ? `${number(base)} ${unit} (${baseline})` : "none";
  const ratio = baseline ? (ours / base).toFixed(2) : "—";
  console.log(`| ${figure} | ${number(ours)} ${unit} | ${against} | ${ratio} | ${goals.get(figure) ?? "none in the README"} |`);
}
