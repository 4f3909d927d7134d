import { beforeAll, describe, expect, it, vi } from "vitest";
import { generateKeyBundle, type KeyBundle } from "../../core/keys";
import { StandInLog } from "../../core/testing/directoryStandIn";
import { localTreeHeadPins } from "../../core/directory/pins";
import { publishedKeys, type StandInDirectory, useStandInServices } from "../testing/mailStandIns";
import { checkOwnEntry, type OwnEntryCheck } from "./ownEntryCheck";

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
