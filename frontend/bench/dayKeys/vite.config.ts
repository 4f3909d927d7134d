import { defineConfig } from "vite";
import { wasmFromC } from "../../wasmFromC.ts";

// The day keys' benchmark page is built apart from the application, with the
// addresses and keys of the directory, witness and relay that the run
// started, and opened from a file by a bare web view.
export default defineConfig({
  root: import.meta.dirname,
  base: "./",
  build: { emptyOutDir: true, assetsInlineLimit: 0, target: "es2022" },
  plugins: [wasmFromC()],
  worker: { format: "es", plugins: () => [wasmFromC()] },
});
