// Builds a freestanding C file into WebAssembly with the system's clang when
// it is imported as "./name.c?wasm" ("./name.c?wasm-simd" for a second build
// with 128-bit SIMD), and hands the module's bytes to the page inline: no
// asset to fetch, so the same import works in a worker, in a page opened from
// a file and in the tests.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Plugin } from "vite";

const cImport = /^(.+\.c)\?(wasm|wasm-simd)$/;

// The SIMD build's source sees __wasm_simd128__ defined.
const buildFlags: Record<string, string[]> = { wasm: [], "wasm-simd": ["-msimd128"] };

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

function compileCToWasm(source: string, extraFlags: string[]): Buffer {
  const folder = mkdtempSync(join(tmpdir(), "hushbox-wasm-"));
  try {
    const output = join(folder, "module.wasm");
    execFileSync("clang", [...clangFlags, ...extraFlags, "-o", output, source], { stdio: ["ignore", "inherit", "inherit"] });
    return readFileSync(output);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

export function wasmFromC(): Plugin {
  return {
    name: "hushbox-wasm-from-c",
    load(id) {
      const match = cImport.exec(id);
      if (match === null) return null;
      const [, source, build] = match;
      this.addWatchFile(source);
      const base64 = compileCToWasm(source, buildFlags[build]).toString("base64");
      return `export default Uint8Array.from(atob(${JSON.stringify(base64)}), (c) => c.charCodeAt(0));`;
    },
  };
}
