import { benchPageConfig } from "../benchPageConfig.ts";

// The day keys' benchmark page gets the addresses and keys of the directory, witness and relay that the run started.
export default benchPageConfig(import.meta.dirname);
