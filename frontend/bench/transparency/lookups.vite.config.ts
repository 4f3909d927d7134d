import { defineConfig } from "vite";

// The directory lookups benchmark is built for Node as one file, its packages
// included, so it runs from the build folder.
export default defineConfig({
  root: import.meta.dirname,
  build: {
    ssr: "lookups.ts",
    emptyOutDir: true,
    target: "node20",
    rolldownOptions: { output: { entryFileNames: "[name].mjs" } },
  },
  ssr: { noExternal: true },
});
