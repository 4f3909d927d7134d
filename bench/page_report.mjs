// The figures a benchmark page prints: its host web view writes one line "bench:<JSON>" to stdout.
import { withDeadline } from "../tests/e2e/harness.mjs";

const PAGE_DEADLINE_MS = 600000;

export function pageFigures(view, what) {
  return withDeadline(
    new Promise((done, fail) => {
      let text = "";
      view.stdout.on("data", (chunk) => {
        text += chunk;
        const line = text.split("\n").find((l) => l.startsWith("bench:"));
        if (line) done(JSON.parse(line.slice("bench:".length)));
      });
      view.on("exit", (code) => fail(new Error(`the web view exited with ${code} before reporting`)));
    }),
    PAGE_DEADLINE_MS,
    what,
  );
}
