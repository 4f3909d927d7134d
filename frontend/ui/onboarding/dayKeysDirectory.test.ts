// Day keys through the real directory and its auditing witness: a leaf that
// says its identity publishes them is read and hashed by the front end exactly
// as the directory logged it, and leaves without the flag stay as they were;
// the identity's signed month of keys is uploaded and found by a sender; a
// new identity's publication uploads it before it is done, and its own entry
// still matches once its first day key is gone.
import { createHash } from "node:crypto";
import { renderHook } from "@testing-library/preact";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { toHex, utf8Decode } from "../../core/bytes";
import { entryLeafHash } from "../../core/directory/merkle";
import { registrationBody, registrationLeaf } from "../../core/directory/registration";
import { lookUpCheckedEntry } from "../../core/directory/trust";
import { leafBytes, unsignedLeafBytes } from "../../core/directory/wire";
import { utcDay } from "../../core/dayKeys/dayKey";
import { generateDayKeyIdentity } from "../../core/dayKeys/dayKeyIdentity";
import { publishedDays } from "../../core/dayKeys/dayWindows";
import { localTreeHeadPins } from "../../core/directory/pins";
import { FakePowWorker } from "../../core/testing/fakePowWorker";
import { checkOwnEntry } from "../mailbox/ownEntryCheck";
import { usePublication } from "./usePublication";
import { bundleForToday, newDayKeyRing, signedDayKeys } from "../../core/dayKeys/dayKeyRing";
import { fetchDayKey, uploadDayKeys } from "../../core/dayKeys/directoryDayKeys";
import { recipientDayKey, type SeenGenerations } from "../../core/dayKeys/recipientDayKey";
import { generateKeyBundle, type KeyBundle } from "../../core/keys";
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
  vi.unstubAllGlobals();
  await services?.stop();
});

function solveWork(unsignedLeaf: Uint8Array): string {
  const challenge = createHash("sha256").update(unsignedLeaf).digest();
  for (let counter = 0; ; counter++) {
    if (leadingZeroBits(createHash("sha256").update(challenge).update(String(counter)).digest()) >= REGISTRATION_BITS) return String(counter);
  }
}

// An identity with a ring of day keys for today registers with the flag.
async function identity(dayKeys: boolean): Promise<KeyBundle> {
  const made = await generateKeyBundle();
  const today = utcDay(Date.now());
  return dayKeys ? bundleForToday({ ...made, dayKeys: newDayKeyRing(today, made.ratchet, 0) }, today) : made;
}

async function register(address: string, bundle: KeyBundle): Promise<Response> {
  const leaf = registrationLeaf(address, bundle);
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
    const registered = await register(address, await identity(dayKeys === true));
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

describe.skipIf(!referenceServicesBuilt)("an identity's day keys through the reference directory", () => {
  const seenNothing = (): SeenGenerations => ({ highest: () => undefined, remember: async () => undefined });

  it("uploads its signed month, which a sender finds for today and checks against the logged key", async () => {
    const address = "monthly@hushbox.test";
    const today = utcDay(Date.now());
    const bundle = await identity(true);
    expect((await register(address, bundle)).status).toBe(200);

    expect(await uploadDayKeys(address, signedDayKeys(bundle, address, today))).toEqual({ ok: true });
    // The same upload again is a retry, not a change.
    expect(await uploadDayKeys(address, signedDayKeys(bundle, address, today))).toEqual({ ok: true });

    const checked = await lookUpCheckedEntry(address, trustSessionFor(address));
    if (!checked.ok) throw new Error(checked.detail);
    const fetchFromDirectory = (recipient: string, day: string) => fetchDayKey(recipient, day);
    const chosen = await recipientDayKey(checked.entry, fetchFromDirectory, seenNothing(), Date.now());
    expect(chosen).toEqual({ ok: true, key: signedDayKeys(bundle, address, today)[0] });
    expect(chosen.ok && chosen.key.ratchetPublicKey).toBe(toHex(bundle.ratchet.publicKey));
    expect(await fetchDayKey(address, "2000-01-01")).toBeNull();
  }, 30000);

  it("is refused whole with the directory's status and text once another device took the next generation", async () => {
    const address = "replaced@hushbox.test";
    const today = utcDay(Date.now());
    const first = await identity(true);
    expect((await register(address, first)).status).toBe(200);
    expect(await uploadDayKeys(address, signedDayKeys(first, address, today))).toEqual({ ok: true });

    const restored = bundleForToday({ ...first, dayKeys: { ...first.dayKeys!, generation: 1, keys: [] } }, today);
    expect(await uploadDayKeys(address, signedDayKeys(restored, address, today))).toEqual({ ok: true });
    expect(await uploadDayKeys(address, signedDayKeys(first, address, today))).toEqual({
      ok: false,
      status: 409,
      error: "generation must be the address's highest generation or the one after it",
      highest: 1,
    });
    expect((await fetchDayKey(address, today)) as { generation: number }).toMatchObject({ generation: 1 });
  }, 30000);
});

describe.skipIf(!referenceServicesBuilt)("a new identity with day keys through the reference directory", () => {
  const MS_PER_DAY = 86_400_000;

  it("is registered with the flag and its first day key, and has its month uploaded before its publication is done", async () => {
    vi.stubGlobal("Worker", FakePowWorker);
    const address = "newcomer@hushbox.test";
    const today = utcDay(Date.now());
    const { bundle } = await generateDayKeyIdentity(Date.now());
    // What the directory holds at the moment the publishing screen moves on.
    let heldWhenDone: Promise<unknown[]> | null = null;
    const onDone = vi.fn(() => {
      heldWhenDone = Promise.all(publishedDays(today).map((day) => fetchDayKey(address, day)));
    });
    const { result } = renderHook(() => usePublication(address, bundle, localTreeHeadPins(address), onDone));
    await vi.waitFor(() => expect(onDone).toHaveBeenCalledTimes(1), { timeout: 30000, interval: 100 });
    expect(result.current[0]).toEqual({ status: "publishing" });
    expect(await heldWhenDone).toEqual(signedDayKeys(bundle, address, today));

    const checked = await lookUpCheckedEntry(address, trustSessionFor(address));
    if (!checked.ok) throw new Error(checked.detail);
    expect(checked.entry).toMatchObject({ dayKeys: true, ratchetEpoch: 0, ratchetPublicKey: toHex(bundle.dayKeys!.keys[0]!.pair.publicKey) });
    expect(bundle.dayKeys!.firstDay).toBe(today);
  }, 60000);

  it("still finds its own entry holding its keys once the first day key is gone", async () => {
    const address = "settled@hushbox.test";
    const { bundle: registered } = await generateDayKeyIdentity(Date.now() - 10 * MS_PER_DAY);
    expect((await register(address, registered)).status).toBe(200);
    const keptUp = bundleForToday(registered, utcDay(Date.now()));
    expect(keptUp.dayKeys!.keys.some((key) => key.pair === registered.ratchet)).toBe(false);
    expect(await checkOwnEntry(address, keptUp, trustSessionFor(address))).toMatchObject({ proofStatus: "verified", ownKeys: "matching" });
  }, 30000);
});
