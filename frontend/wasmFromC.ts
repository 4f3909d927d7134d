// Builds a freestanding C file into WebAssembly with the system's clang when
// it is imported as "./name.c?wasm", and hands the module's bytes to the page
// inline: no asset to fetch, so the same import works in a worker, in a page
// opened from a file and in the tests.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Plugin } from "vite";

const suffix = ".c?wasm";

const clangFlags = [
  "--target=wasm32",
  "-O3",
  "-ffreestanding",
  "-nostdlib",
  "-Wall",
  "-Wextra",
  "-Werror",
  "-Wl,--no-entry",
  "-Wl,--strip-all",
];

function compileCToWasm(source: string): Buffer {
  const folder = mkdtempSync(join(tmpdir(), "hushbox-wasm-"));
  try {
    const output = join(folder, "module.wasm");
    execFileSync("clang", [...clangFlags, "-o", output, source], { stdio: ["ignore", "inherit", "inherit"] });
    return readFileSync(output);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

export function wasmFromC(): Plugin {
  return {
    name: "hushbox-wasm-from-c",
    load(id) {
      if (!id.endsWith(suffix)) return null;
      const source = id.slice(0, -"?wasm".length);
      this.addWatchFile(source);
      const base64 = compileCToWasm(source).toString("base64");
      return `export default Uint8Array.from(atob(${JSON.stringify(base64)}), (c) => c.charCodeAt(0));`;
    },
  };
}
