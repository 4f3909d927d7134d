import { defineConfig } from "vitest/config";
import { wasmFromC } from "./wasmFromC.ts";

export default defineConfig(({ command }) => ({
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  // The proof-of-work worker's search is C built into WebAssembly.
  plugins: [wasmFromC()],
  worker: { plugins: () => [wasmFromC()] },
  define: {
    // The start-over controls exist in the development server, the tests and the
    // development/test build only; the product's build leaves them out entirely.
    __HUSHBOX_DEV_CONTROLS__: JSON.stringify(command === "serve" || process.env.HUSHBOX_DEV_CONTROLS === "1"),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    target: "es2022",
  },
  test: {
    environment: "happy-dom",
    include: ["core/**/*.test.ts", "ui/**/*.test.tsx", "ui/**/*.test.ts"],
    // The web view's IndexedDB, in memory: the mail store runs on it in every suite.
    setupFiles: ["fake-indexeddb/auto"],
    // A test's time limit only catches a hang: proofs of work and real services take seconds
    // when the machine is busy, and no test measures speed.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // The public key of RFC 8032's first test vector: the tests sign tree
    // heads with its well-known secret (core/testing/directoryKey.ts).
    // The one witness they require is RFC 8032's second test key (core/testing/witnessKey.ts).
    env: {
      VITE_DIRECTORY_PUBLIC_KEY: "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
      VITE_WITNESSES: JSON.stringify([
        { name: "witness.hushbox.test/auditor", publicKey: "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", audits: true },
      ]),
      VITE_WITNESS_QUORUM: "1",
    },
  },
}));
