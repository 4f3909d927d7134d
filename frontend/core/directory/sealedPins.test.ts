import { sha256 } from "@noble/hashes/sha2.js";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { toHex, utf8Encode } from "../bytes";
import { generateKeyBundle, type KeyBundle } from "../keys";
import { removeSealedStores } from "../sealedDatabase";
import { testDirectorySecretKey } from "../testing/directoryKey";
import { signHead } from "../testing/directoryStandIn";
import { checkpointBody, cosignatureLine, directorySignatureLine, signedCheckpoint } from "../testing/standInCheckpoint";
import { testWitnessName, testWitnessSecretKey } from "../testing/witnessKey";
import { changeRaw, rawRecords } from "../testing/sealedDatabaseOnDisk";
import { localTreeHeadPins } from "./pins";
import { openSealedPins } from "./sealedPins";
import type { SignedTreeHead } from "./treeHead";
import { heldFailure, reconcileTreeHead } from "./trust";

const GINA = "gina@hushbox.test";
const HAL = "hal@hushbox.test";
const PIN_LOST = { ok: false, code: "pin-lost", detail: "pinned tree head is missing" };
let gina: KeyBundle;
let hal: KeyBundle;

const head = (size: number): SignedTreeHead =>
  signHead(size, toHex(sha256(utf8Encode("root " + size))), 1_700_000_000_000 + size);

// The same head with its checkpoint cosigned by the test witness, as the binding check takes it.
function witnessedHead(size: number): SignedTreeHead {
  const signed = head(size);
  const body = checkpointBody(size, signed.rootHash);
  const witness = { name: testWitnessName, secretKey: testWitnessSecretKey, time: Math.floor(signed.timestamp / 1000) };
  return { ...signed, checkpoint: signedCheckpoint(body, [directorySignatureLine(body, testDirectorySecretKey), cosignatureLine(body, witness)]) };
}

beforeAll(async () => {
  [gina, hal] = await Promise.all([generateKeyBundle(), generateKeyBundle()]);
});
beforeEach(() => localStorage.clear());
afterEach(() => removeSealedStores());

const recordNamed = async (name: string) => (await rawRecords("records")).find((record) => record.key[1] === name)!;

async function pinnedAndWritten(size: number) {
  const pins = await openSealedPins(GINA, gina);
  pins.pin(head(size));
  await pins.written();
  return pins;
}

describe("pins in the sealed store", () => {
  it("survive locking and unlocking, and leave nothing readable in local storage or the database", async () => {
    const pins = await openSealedPins(GINA, gina);
    pins.pin(head(5));
    pins.keepForkEvidence({ pinned: head(5), conflicting: head(6) });
    await pins.written();

    const again = await openSealedPins(GINA, gina);
    expect(again.pinned()).toEqual(head(5));
    expect(again.forkEvidence()).toEqual({ pinned: head(5), conflicting: head(6) });
    expect([again.held(), again.pinLost()]).toEqual([true, false]);

    expect(localStorage.length).toBe(0);
    const raw = await rawRecords("records");
    expect(raw.map((record) => record.key[1]).sort()).toEqual(["forkEvidence", "pinHistory", "pinnedTreeHead"]);
    const disk = JSON.stringify(raw.map(({ key, value }) => [key, [...(value as { ciphertext: Uint8Array }).ciphertext]]));
    for (const secret of [head(5).rootHash, head(6).rootHash, GINA, head(5).signature.slice(0, 16)]) expect(disk).not.toContain(secret);
  });

  it("keep each identity's pins apart: one's record put in the other's place does not open", async () => {
    await pinnedAndWritten(5);
    const ginasPin = await recordNamed("pinnedTreeHead");
    const hals = await openSealedPins(HAL, hal);
    expect([hals.pinned(), hals.held(), hals.pinLost()]).toEqual([null, false, false]);
    hals.pin(head(2));
    await hals.written();
    const halsPin = (await rawRecords("records")).find((record) => record.key[1] === "pinnedTreeHead" && record.key[0] !== ginasPin.key[0])!;
    await changeRaw("records", (records) => records.put(ginasPin.value, halsPin.key));
    const reopened = await openSealedPins(HAL, hal);
    expect([reopened.pinned(), reopened.pinLost()]).toEqual([null, true]);
    expect((await openSealedPins(GINA, gina)).pinned()).toEqual(head(5));
  });

  it("takes over the pin and evidence local storage held, once, and removes them there", async () => {
    const old = localTreeHeadPins(GINA);
    old.pin(head(4));
    old.keepForkEvidence({ pinned: head(4), conflicting: head(7) });
    localStorage.setItem("hushbox.pinnedTreeHead." + HAL, JSON.stringify(head(9)));

    const pins = await openSealedPins(GINA, gina);
    expect(pins.pinned()).toEqual(head(4));
    expect(pins.forkEvidence()).toEqual({ pinned: head(4), conflicting: head(7) });
    expect(Object.keys(localStorage)).toEqual(["hushbox.pinnedTreeHead." + HAL]);
    const again = await openSealedPins(GINA, gina);
    expect([again.pinned(), again.held(), again.pinLost()]).toEqual([head(4), true, false]);
  });

  it("takes over damaged evidence as held", async () => {
    localStorage.setItem("hushbox.forkEvidence." + GINA, "[]");
    await openSealedPins(GINA, gina);
    const pins = await openSealedPins(GINA, gina);
    expect([pins.held(), pins.forkEvidence()]).toEqual([true, null]);
    expect(localStorage.length).toBe(0);
  });

  it.each([
    ["a sealed pin", async () => void (await pinnedAndWritten(8)), head(8)],
    [
      "a pin that was lost",
      async () => {
        await pinnedAndWritten(8);
        const { key } = await recordNamed("pinnedTreeHead");
        await changeRaw("records", (records) => records.delete(key));
      },
      null,
    ],
  ])("never takes an older pin over %s", async (_, arrange, kept) => {
    await arrange();
    localTreeHeadPins(GINA).pin(head(3));
    const pins = await openSealedPins(GINA, gina);
    expect(pins.pinned()).toEqual(kept);
    expect(localStorage.length).toBe(0);
  });

  describe("a pin that disappears after it existed", () => {
    it.each<[string, () => Promise<void>]>([
      ["its record deleted", async () => {
        const { key } = await recordNamed("pinnedTreeHead");
        await changeRaw("records", (records) => records.delete(key));
      }],
      ["its record damaged", async () => {
        const { key } = await recordNamed("pinnedTreeHead");
        await changeRaw("records", (records) => records.put({ iv: new Uint8Array(12), ciphertext: new Uint8Array(40) }, key));
      }],
      ["its record moved under the evidence's name", async () => {
        const pin = await recordNamed("pinnedTreeHead");
        await changeRaw("records", (records) => {
          records.delete(pin.key);
          records.put(pin.value, [pin.key[0], "forkEvidence"]);
        });
      }],
    ])("is reported when %s, and no head is pinned over it", async (_, tamper) => {
      await pinnedAndWritten(5);
      await tamper();
      const pins = await openSealedPins(GINA, gina);
      expect([pins.pinned(), pins.pinLost()]).toEqual([null, true]);
      expect(heldFailure(pins)).toEqual(PIN_LOST);
      expect(await reconcileTreeHead(witnessedHead(9), { pins, fetchConsistency: () => Promise.reject(new Error("not asked")) }, "mail")).toEqual(PIN_LOST);
      expect(pins.pinned()).toBeNull();
    });

    it("is reported when an older sealed pin is put back in its place", async () => {
      await pinnedAndWritten(5);
      const older = await recordNamed("pinnedTreeHead");
      const pins = await openSealedPins(GINA, gina);
      pins.pin(head(9));
      await pins.written();
      await changeRaw("records", (records) => records.put(older.value, older.key));
      const reopened = await openSealedPins(GINA, gina);
      expect([reopened.pinned(), reopened.pinLost()]).toEqual([head(5), true]);
      expect(heldFailure(reopened)).toEqual(PIN_LOST);
    });
  });
});
