// Keys that vouch for nothing, as the Ed25519 and envelope tests use them.
import zip215 from "../testdata/ed25519-zip215.json";

// ZIP-215 lists every small-order encoding, canonical or not, as its keys.
export const SMALL_ORDER_KEYS = [...new Set(zip215.cases.map((c) => c.vk_bytes))];
// With a small-order key, small-order R and S = 0 pass the cofactored equation for any message.
export const SIGNS_EVERYTHING = "01" + "00".repeat(63);
