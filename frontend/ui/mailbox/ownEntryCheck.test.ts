import { beforeAll, describe, expect, it, vi } from "vitest";
import { toHex } from "../../core/bytes";
import { utcDay } from "../../core/dayKeys/dayKey";
import { generateDayKeyIdentity } from "../../core/dayKeys/dayKeyIdentity";
import { bundleForToday } from "../../core/dayKeys/dayKeyRing";
import { generateKeyBundle, type KeyBundle } from "../../core/keys";
import { StandInLog } from "../../core/testing/directoryStandIn";
import { localTreeHeadPins } from "../../core/directory/pins";
import { publishedKeys, type StandInDirectory, useStandInServices } from "../testing/mailStandIns";
import { checkOwnEntry, holdsOwnKeys, type OwnEntryCheck } from "./ownEntryCheck";

vi.mock("../../core/settings", () => import("../testing/settingsMock"));

const { directory } = useStandInServices();
const DEE = "dee@hushbox.test";
let dee: KeyBundle;
let other: KeyBundle;

beforeAll(async () => {
  [dee, other] = await Promise.all([generateKeyBundle(), generateKeyBundle()]);
});

describe("own-entry check and self-monitoring", () => {
  it.each<[string, (directory: StandInDirectory) => void, Omit<OwnEntryCheck, "ownEntry">, boolean]>([
    ["an honest entry with the vault's keys", (d) => d.entries.set(DEE, publishedKeys(dee)), { proofStatus: "verified", failureReason: "", ownKeys: "matching" }, true],
    ["a published entry with other keys", (d) => d.entries.set(DEE, publishedKeys(other)), { proofStatus: "verified", failureReason: "", ownKeys: "replaced" }, true],
    [
      "other keys substituted into the vault's entry",
      (d) => {
        d.entries.set(DEE, publishedKeys(dee));
        d.rewriteEntry = (entry) => ({ ...entry, ...publishedKeys(other) });
      },
      { proofStatus: "failed", failureReason: "leaf hash does not match the entry", ownKeys: "unknown" },
      true,
    ],
    [
      "a newer head whose consistency proof the directory withholds",
      (d) => {
        localTreeHeadPins(DEE).pin(d.log().head());
        d.entries.set(DEE, publishedKeys(dee));
        d.withheldConsistency = { status: 503, body: "{}" };
      },
      { proofStatus: "unproven", failureReason: "consistency proof could not be fetched: consistency fetch failed: 503", ownKeys: "unknown" },
      true,
    ],
    ["no entry for the address", () => undefined, { proofStatus: "unreachable", failureReason: "", ownKeys: "missing" }, false],
    [
      "a directory that answers with an error",
      (d) => void (d.fixedAnswer = { status: 503, body: "{}" }),
      { proofStatus: "unreachable", failureReason: "", ownKeys: "unknown" },
      false,
    ],
  ])("with %s", async (_case, arrange, outcome, entryShown) => {
    arrange(directory);
    const trust = { pins: localTreeHeadPins(DEE), headsChecked: vi.fn() };
    const check = await checkOwnEntry(DEE, dee, trust);
    expect(check).toMatchObject(outcome);
    expect(check.ownEntry === null).toBe(!entryShown);
    expect(directory.lookups).toEqual([DEE]);
    expect(trust.headsChecked.mock.calls).toEqual(entryShown ? [[outcome.proofStatus === "verified"]] : []);
  });

  it("keeps a head the directory cannot join to the pin as fork evidence and holds the mailbox", async () => {
    directory.entries.set("ann@hushbox.test", publishedKeys(other));
    directory.entries.set(DEE, publishedKeys(dee));
    const honest = directory.log();
    const earlierFork = new StandInLog().append(honest.leaves[0]!, { ...honest.leaves[1]!, ...publishedKeys(dee) }).head();
    const pins = localTreeHeadPins(DEE);
    pins.pin(earlierFork);
    const check = await checkOwnEntry(DEE, dee, { pins, headsChecked: vi.fn() });
    expect(check).toMatchObject({ proofStatus: "failed", failureReason: "tree head is not consistent with the pinned head" });
    expect(pins.forkEvidence()).toEqual({ pinned: earlierFork, conflicting: honest.head() });
    expect(pins.held()).toBe(true);
  });
});

describe("which entry holds the vault's own keys", () => {
  const MS_PER_DAY = 86_400_000;
  // A day-key identity registered three days ago, its bundle kept up to today.
  async function threeDaysOn() {
    const { bundle: registered } = await generateDayKeyIdentity(Date.now() - 3 * MS_PER_DAY);
    return { registered, today: bundleForToday(registered, utcDay(Date.now())) };
  }
  const entryOf = (bundle: KeyBundle, dayKeys?: true) => ({
    signingPublicKey: toHex(bundle.signing.publicKey),
    ratchetPublicKey: toHex(bundle.ratchet.publicKey),
    ...(dayKeys && { dayKeys }),
  });

  it.each<[string, (keys: { registered: KeyBundle; today: KeyBundle; older: KeyBundle }) => [ReturnType<typeof entryOf>, KeyBundle], boolean]>([
    ["a day-key identity's entry, days after its first day key", ({ registered, today }) => [entryOf(registered, true), today], true],
    ["a day-key identity's signing key in an entry without the flag", ({ registered, today }) => [entryOf(registered), today], false],
    ["another signing key with the flag", ({ today, older }) => [{ ...entryOf(older, true), ratchetPublicKey: toHex(today.ratchet.publicKey) }, today], false],
    ["an older identity's entry with both its keys", ({ older }) => [entryOf(older), older], true],
    ["an older identity's signing key beside another ratchet key", ({ today, older }) => [{ ...entryOf(older), ratchetPublicKey: toHex(today.ratchet.publicKey) }, older], false],
  ])("%s", async (_case, arrange, matching) => {
    const [entry, bundle] = arrange({ ...(await threeDaysOn()), older: dee });
    expect(holdsOwnKeys(entry, bundle)).toBe(matching);
  });
});
