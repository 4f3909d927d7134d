import { describe, expect, it } from "vitest";
import type { KeyBundle } from "../../core/keys";
import { type FlowEvent, type FlowState, type FlowStep, flowReducer, initialFlowState } from "./flowReducer";
import { localTreeHeadPins } from "../../core/directory/pins";

const bundle: KeyBundle = {
  signing: { secretKey: new Uint8Array(32), publicKey: new Uint8Array(32).fill(1) },
  ratchet: { secretKey: new Uint8Array(32), publicKey: new Uint8Array(32).fill(2) },
  ratchetEpoch: 0,
};

// The session pins are carried, never read, by the reducer.
const pins = localTreeHeadPins("ann@hushbox.test");
// So are the vault sealers: the one from unlocking, and the one from sealing a new identity.
const unlockedSealer = { reseal: async () => undefined, backupKey: {} as CryptoKey };
const newSealer = { reseal: async () => undefined, backupKey: {} as CryptoKey };

const events: Record<string, FlowEvent> = {
  startedWithVault: { type: "started", vaultExists: true },
  startedWithoutVault: { type: "started", vaultExists: false },
  unlockEdited: { type: "unlockEdited", phrase: "some words" },
  unlockStarted: { type: "unlockStarted" },
  unlocked: { type: "unlocked", vault: { address: "ann@hushbox.test", bundle, sealer: unlockedSealer }, pins },
  unlockFailed: { type: "unlockFailed" },
  claimed: { type: "claimed", address: "bob@hushbox.test" },
  restoreChosen: { type: "restoreChosen" },
  back: { type: "back" },
  generated: { type: "generated", identity: { phrase: "new words", bundle } },
  sealed: { type: "sealed", pins, sealer: newSealer },
  published: { type: "published" },
  locked: { type: "locked" },
};

const at = (step: FlowStep, extra: Partial<FlowState> = {}): FlowState => ({ ...initialFlowState, step, ...extra });

describe("flow transitions", () => {
  it.each<[FlowStep, keyof typeof events, FlowStep]>([
    ["loading", "startedWithVault", "unlock"],
    ["loading", "startedWithoutVault", "claim"],
    ["unlock", "unlockStarted", "unlock"],
    ["unlock", "unlocked", "mailbox"],
    ["unlock", "unlockFailed", "unlock"],
    ["claim", "claimed", "keys"],
    ["claim", "restoreChosen", "restore"],
    ["restore", "back", "claim"],
    ["restore", "unlocked", "mailbox"],
    ["keys", "generated", "seed"],
    ["seed", "sealed", "publishing"],
    ["publishing", "published", "mailbox"],
    ["mailbox", "locked", "unlock"],
  ])("%s --%s--> %s", (from, event, to) => {
    expect(flowReducer(at(from), events[event]!).step).toBe(to);
  });

  it("leaves every step only by its own event: no way back, stale outcomes ignored", () => {
    const ownEvents: Record<FlowStep, string[]> = {
      loading: ["startedWithVault", "startedWithoutVault"],
      unlock: ["unlockEdited", "unlockStarted", "unlocked", "unlockFailed"],
      claim: ["claimed", "restoreChosen"],
      restore: ["back", "unlocked"],
      keys: ["generated"],
      seed: ["sealed"],
      publishing: ["published"],
      mailbox: ["locked"],
    };
    for (const [step, own] of Object.entries(ownEvents) as [FlowStep, string[]][]) {
      const state = at(step, { address: "kept@hushbox.test", bundle });
      for (const [name, event] of Object.entries(events)) {
        if (own.includes(name)) continue;
        expect(flowReducer(state, event), `${name} at ${step}`).toBe(state);
      }
    }
  });

  it("carries the claimed address, the generated bundle and the new vault's sealer to the mailbox", () => {
    const steps = [events.startedWithoutVault, events.claimed, events.generated, events.sealed, events.published];
    const end = steps.reduce<FlowState>((state, event) => flowReducer(state, event!), initialFlowState);
    expect(end).toMatchObject({ step: "mailbox", address: "bob@hushbox.test", bundle, pins });
    expect(end.sealer).toBe(newSealer);
  });

  it("keeps a new identity's words for the seed screen only, until they seal the vault", () => {
    const seed = flowReducer(at("keys", { address: "bob@hushbox.test" }), events.generated!);
    expect(seed).toMatchObject({ step: "seed", bundle, newPhrase: "new words" });
    expect(flowReducer(seed, events.sealed!)).toMatchObject({ step: "publishing", bundle, newPhrase: "" });
  });

  it("takes address, bundle and sealer from the opened vault and forgets the phrase that opened it", () => {
    const opened = flowReducer(at("unlock", { unlockPhrase: "some words" }), events.unlocked!);
    expect(opened).toMatchObject({ step: "mailbox", address: "ann@hushbox.test", bundle, pins, unlockPhrase: "" });
    expect(opened.sealer).toBe(unlockedSealer);
    expect(flowReducer(opened, events.unlockEdited!)).toBe(opened);
  });

  it("opens the mailbox of the restored vault, and a restore given up leaves the claim screen as it was", () => {
    const restoring = flowReducer(at("claim"), events.restoreChosen!);
    expect(restoring).toEqual(at("restore"));
    expect(flowReducer(restoring, events.back!)).toEqual(at("claim"));
    expect(flowReducer(restoring, events.unlocked!)).toMatchObject({ step: "mailbox", address: "ann@hushbox.test", bundle, pins });
  });

  it("sets the failure on a failed unlock and clears it on the next edit", () => {
    const failed = flowReducer(at("unlock", { unlockPhrase: "wrong" }), events.unlockFailed!);
    expect(failed).toMatchObject({ step: "unlock", unlockFailed: true, unlockPhrase: "wrong" });
    expect(flowReducer(failed, events.unlockEdited!)).toMatchObject({ unlockFailed: false, unlockPhrase: "some words" });
  });

  it.each<[string, FlowEvent, Partial<FlowState>]>([
    ["a failure, keeping the words", events.unlockFailed!, { step: "unlock", unlocking: false, unlockFailed: true, unlockPhrase: "wrong" }],
    ["the mailbox, forgetting the words", events.unlocked!, { step: "mailbox", unlocking: false, unlockPhrase: "" }],
  ])("marks the key being derived until the attempt ends in %s", (_, outcome, end) => {
    const earlier = flowReducer(at("unlock", { unlockPhrase: "wrong" }), events.unlockFailed!);
    const started = flowReducer(earlier, events.unlockStarted!);
    expect(started).toMatchObject({ step: "unlock", unlocking: true, unlockFailed: false, unlockPhrase: "wrong" });
    expect(flowReducer(started, outcome)).toMatchObject(end);
  });

  it.each<[string, FlowEvent[]]>([
    ["unlocking", [events.startedWithVault!, events.unlockEdited!, events.unlockStarted!, events.unlocked!]],
    ["restoring", [events.startedWithoutVault!, events.restoreChosen!, events.unlocked!]],
    ["publishing a new identity", [events.startedWithoutVault!, events.claimed!, events.generated!, events.sealed!, events.published!]],
  ])("locks a mailbox reached by %s: back to the unlock screen with nothing of the opened vault kept", (_, path) => {
    const open = path.reduce<FlowState>((state, event) => flowReducer(state, event), initialFlowState);
    expect(open).toMatchObject({ step: "mailbox", bundle, pins });
    const locked = flowReducer(open, events.locked!);
    expect(locked).toEqual({ ...initialFlowState, step: "unlock" });
    expect(locked).toMatchObject({ address: "", bundle: null, sealer: null, pins: null, newPhrase: "", unlockPhrase: "" });
    expect(flowReducer(locked, events.unlocked!)).toMatchObject({ step: "mailbox", address: "ann@hushbox.test", bundle, pins });
  });
});
