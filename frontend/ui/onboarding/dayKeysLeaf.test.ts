// A leaf that says its identity publishes day keys, through the real directory
// and its auditing witness: the front end reads it and hashes it exactly as the
// directory logged it, and leaves without the flag stay as they were.
import { createHash } from "node:crypto";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { toHex, utf8Decode } from "../../core/bytes";
import { entryLeafHash } from "../../core/directory/merkle";
import { registrationBody, registrationLeaf } from "../../core/directory/registration";
import { lookUpCheckedEntry } from "../../core/directory/trust";
import { leafBytes, unsignedLeafBytes } from "../../core/directory/wire";
import { generateKeyBundle } from "../../core/keys";
import { leadingZeroBits } from "../../core/pow/pow";
import { type ReferenceServices, referenceServicesBuilt, startReferenceServices } from "../testing/referenceServices";
import { pointServicesAt } from "../testing/settingsMock";
import { trustSessionFor } from "../testing/trustSession";

vi.mock("../../core/settings", () => import("../testing/settingsMock"));

const REGISTRATION_BITS = 16;
let services: ReferenceServices;

beforeAll(async () => {
  if (!referenceServicesBuilt) return;
  services = await startReferenceServices("hushbox.test");
  pointServicesAt(services.directory.baseUrl, services.relay.baseUrl, services.directoryPublicKey, services.witnessPolicy);
}, 30000);
afterAll(async () => {
  await services?.stop();
});

function solveWork(unsignedLeaf: Uint8Array): string {
  const challenge = createHash("sha256").update(unsignedLeaf).digest();
  for (let counter = 0; ; counter++) {
    if (leadingZeroBits(createHash("sha256").update(challenge).update(String(counter)).digest()) >= REGISTRATION_BITS) return String(counter);
  }
}

async function register(address: string, dayKeys?: true): Promise<Response> {
  const leaf = registrationLeaf(address, await generateKeyBundle(), dayKeys);
  return fetch(`${services.directory.baseUrl}/v1/directory/${encodeURIComponent(address)}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: registrationBody(leaf, solveWork(unsignedLeafBytes(leaf))),
  });
}

describe.skipIf(!referenceServicesBuilt)("the day-keys flag of a leaf through the reference directory", () => {
  it.each([
    { kind: "with day keys", address: "daily@hushbox.test", dayKeys: true as const, flag: ',"dayKeys":true' },
    { kind: "of the older kind", address: "lasting@hushbox.test", dayKeys: undefined, flag: "" },
  ])("an identity $kind is logged, audited and hashed alike on both sides", async ({ address, dayKeys, flag }) => {
    // 200, not 202: the witness audited the leaf and cosigned the head holding it.
    const registered = await register(address, dayKeys);
    expect(registered.status).toBe(200);
    const answer = (await registered.json()) as Record<string, unknown>;
    expect("dayKeys" in answer).toBe(dayKeys === true);

    const checked = await lookUpCheckedEntry(address, trustSessionFor(address));
    expect(checked.ok).toBe(true);
    if (!checked.ok) return;
    expect(checked.entry.dayKeys).toBe(dayKeys);
    expect(toHex(entryLeafHash(checked.entry))).toBe(checked.entry.proof.merkleLeafHash);
    expect(utf8Decode(leafBytes(checked.entry))).toContain(`"ratchetEpoch":0${flag},"signature":"`);
  }, 30000);
});
