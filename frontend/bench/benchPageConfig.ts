import { defineConfig, type UserConfig } from "vite";
import { wasmFromC } from "../wasmFromC.ts";

// A benchmark page is built apart from the application and opened from a file by a bare web view.
export function benchPageConfig(root: string): UserConfig {
  return defineConfig({
    root,
    base: "./",
    build: { emptyOutDir: true, assetsInlineLimit: 0, target: "es2022" },
    plugins: [wasmFromC()],
    worker: { format: "es", plugins: () => [wasmFromC()] },
  });
}
