import { benchPageConfig } from "../benchPageConfig.ts";

// The mail check benchmark page gets the addresses and key of the directory and relay that the run started.
export default benchPageConfig(import.meta.dirname);
