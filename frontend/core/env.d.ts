/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_MAIL_DOMAIN?: string;
  readonly VITE_DIRECTORY_BASE_URL?: string;
  readonly VITE_RELAY_BASE_URL?: string;
  readonly VITE_DIRECTORY_PUBLIC_KEY?: string;
  // The deployment's witnesses as compact JSON, and their quorum in decimal.
  readonly VITE_WITNESSES?: string;
  readonly VITE_WITNESS_QUORUM?: string;
}

// Compiled in: whether this build carries the development-only start-over controls.
declare const __HUSHBOX_DEV_CONTROLS__: boolean;

// A C file built into WebAssembly by wasmFromC.ts: the module's bytes.
declare module "*.c?wasm" {
  const bytes: Uint8Array<ArrayBuffer>;
  export default bytes;
}

// The same C file built with 128-bit SIMD.
declare module "*.c?wasm-simd" {
  const bytes: Uint8Array<ArrayBuffer>;
  export default bytes;
}
