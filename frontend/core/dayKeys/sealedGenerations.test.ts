import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { generateKeyBundle, type KeyBundle } from "../keys";
import { removeSealedStores } from "../sealedDatabase";
import { changeRaw, rawRecords } from "../testing/sealedDatabaseOnDisk";
import { openSeenGenerations } from "./sealedGenerations";

const GINA = "gina@hushbox.test";
let gina: KeyBundle;
let hal: KeyBundle;

beforeAll(async () => {
  [gina, hal] = await Promise.all([generateKeyBundle(), generateKeyBundle()]);
});
afterEach(() => removeSealedStores());

describe("day-key generations seen per recipient", () => {
  it("survive locking and unlocking, sealed, without the recipients' addresses on disk", async () => {
    const seen = await openSeenGenerations(GINA, gina);
    expect(seen.highest("bob@hushbox.test")).toBeUndefined();
    await seen.remember("bob@hushbox.test", 2);
    await seen.remember("carol@hushbox.test", 0);

    const again = await openSeenGenerations(GINA, gina);
    expect([again.highest("bob@hushbox.test"), again.highest("carol@hushbox.test")]).toEqual([2, 0]);
    const records = await rawRecords("records");
    expect(records).toHaveLength(1);
    expect(JSON.stringify(records[0]!.key)).not.toContain("bob@");
    expect(new TextDecoder().decode(records[0]!.value.ciphertext)).not.toContain("bob@");
  });

  it("are another identity's own: neither reads the other's", async () => {
    await (await openSeenGenerations(GINA, gina)).remember("bob@hushbox.test", 2);
    expect((await openSeenGenerations("hal@hushbox.test", hal)).highest("bob@hushbox.test")).toBeUndefined();
  });

  it("start empty over a damaged record rather than trusting any of it", async () => {
    await (await openSeenGenerations(GINA, gina)).remember("bob@hushbox.test", 2);
    const [record] = await rawRecords("records");
    const ciphertext = record!.value.ciphertext.slice();
    ciphertext[0]! ^= 1;
    await changeRaw("records", (records) => records.put({ ...record!.value, ciphertext }, record!.key));
    expect((await openSeenGenerations(GINA, gina)).highest("bob@hushbox.test")).toBeUndefined();
  });
});
