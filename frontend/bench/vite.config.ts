import { benchPageConfig } from "./benchPageConfig.ts";

export default benchPageConfig(import.meta.dirname);
