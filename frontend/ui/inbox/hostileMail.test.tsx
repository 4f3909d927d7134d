// Mail built to break the receiver, delivered through the reference relay and
// read by the real check into the real store: each bomb becomes one
// unreadable row, honest mail beside it is listed, and every page is kept and
// deleted, so the next check runs as if nothing had come.
import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import fc from "fast-check";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { concatBytes, toHex, utf8Encode } from "../../core/bytes";
import { registerKeys } from "../../core/directory/registration";
import { sealEnvelope } from "../../core/envelope";
import { setupBaseSender } from "../../core/hpke";
import { generateKeyBundle, type KeyBundle } from "../../core/keys";
import { openMailStore } from "../../core/mailStore";
import { removeSealedStores } from "../../core/sealedDatabase";
import { deliverToRelay, mailboxToken, pollMailboxPages } from "../../core/relay";
import { FakePowWorker } from "../../core/testing/fakePowWorker";
import { type ReferenceServices, referenceServicesBuilt, startReferenceServices } from "../testing/referenceServices";
import { pointServicesAt } from "../testing/settingsMock";
import { trustSessionFor } from "../testing/trustSession";
import { checkMail, coreMailServices, type InboxItem } from "./checkMail";
import { InboxHarness } from "../testing/inboxHarness";

vi.mock("../../core/settings", () => import("../testing/settingsMock"));

// Bombs of megabytes through real services: the limit only catches a hang.
const SLOW = { timeout: 300000 };
const ALICE = "alice@hushbox.test";
const BOB = "bob@hushbox.test";
let services: ReferenceServices;
let alice: KeyBundle;
let bob: KeyBundle;
// An envelope of the right shape for bombs to hide in (its signature does not count).
const envelopeText = JSON.stringify({
  version: 2,
  senderAddress: ALICE,
  recipientAddress: BOB,
  senderSigningPublicKey: "aa".repeat(32),
  signature: "00".repeat(64),
  subject: "s",
  body: "b",
  sentAt: 1_767_225_600_000,
});

beforeAll(async () => {
  if (!referenceServicesBuilt) return;
  // Room for bombs far larger than any envelope the client reads, and for a stranger's many
  // deliveries, at no base price: megabytes would otherwise cost minutes of proof of work.
  services = await startReferenceServices("hushbox.test", [
    ...["--max-blob-bytes", String(12 * 1024 * 1024), "--mailbox-max-bytes", String(256 * 1024 * 1024)],
    ...["--mailbox-deliveries-per-minute", "1000", "--pow-base-bits", "0"],
  ]);
  pointServicesAt(services.directory.baseUrl, services.relay.baseUrl, services.directoryPublicKey, services.witnessPolicy);
  vi.stubGlobal("Worker", FakePowWorker);
  [alice, bob] = await Promise.all([generateKeyBundle(), generateKeyBundle()]);
  await Promise.all([registerKeys(ALICE, alice), registerKeys(BOB, bob)]);
}, 30000);
afterAll(async () => {
  vi.unstubAllGlobals();
  await services?.stop();
});
afterEach(async () => {
  cleanup();
  await removeSealedStores();
});

function sealToBob(plaintext: Uint8Array): Uint8Array {
  const { enc, context } = setupBaseSender(bob.ratchet.publicKey, new Uint8Array(0));
  return concatBytes(enc, context.seal(new Uint8Array(0), plaintext));
}

// The envelope with one member's value replaced by raw JSON text.
const withMember = (member: string, valueText: string) =>
  envelopeText.replace(/}$/, "").replace(new RegExp(`"${member}":[^,]*,?`), "") + `,"${member}":${valueText}}`;
const deepArrays = (depth: number) => "[".repeat(depth) + "0" + "]".repeat(depth);
const deepObjects = (depth: number) => '{"a":'.repeat(depth) + "0" + "}".repeat(depth);
const manyMembers = (count: number) => "{" + Array.from({ length: count }, (_, i) => `"m${i}":0`).join(",") + "}";

const BOMBS: [string, string][] = [
  ["arrays 100,000 deep in an unknown member", withMember("extra", deepArrays(100_000))],
  ["objects 100,000 deep in an unknown member", withMember("extra", deepObjects(100_000))],
  ["arrays 100,000 deep in the subject", withMember("subject", deepArrays(100_000))],
  ["objects 100,000 deep in the tree head", withMember("treeHead", deepObjects(100_000))],
  ["a million members", withMember("extra", manyMembers(1_000_000))],
  ["a body past the envelope bound", withMember("body", JSON.stringify("x".repeat(1024 * 1024)))],
  ["a number of 100,000 digits", withMember("sentAt", "9".repeat(100_000))],
];

const rows = () =>
  [...document.querySelectorAll(".msg-row")].map((row) => [
    row.querySelector(".msg-sender")?.textContent ?? null,
    row.querySelector(".msg-subject")!.textContent,
  ]);

async function relayHolds(bundle: KeyBundle): Promise<number> {
  let count = 0;
  for await (const page of pollMailboxPages(bundle)) count += page.length;
  return count;
}

describe.skipIf(!referenceServicesBuilt)("hostile mail through the reference relay", () => {
  it("lists every bomb as one unreadable row beside honest mail, and the next check finds nothing left", SLOW, async () => {
    const bobsMailbox = await mailboxToken(toHex(bob.ratchet.publicKey));
    for (const [, text] of BOMBS) await deliverToRelay(bobsMailbox, sealToBob(utf8Encode(text)));
    await deliverToRelay(bobsMailbox, await sealEnvelope(alice, ALICE, BOB, toHex(bob.ratchet.publicKey), "honest", "hello"));

    render(<InboxHarness address={BOB} bundle={bob} trust={trustSessionFor(BOB)} keysForCheck={async () => bob} />);
    fireEvent.click(screen.getByRole("button", { name: "Check for new mail" }));
    await vi.waitFor(() => expect(rows()).toHaveLength(BOMBS.length + 1), SLOW);
    // Pages arrive newest first, so only the count of each kind is fixed.
    const count = (sender: string | null, subject: string) =>
      rows().filter(([shownSender, shownSubject]) => shownSender === sender && shownSubject === subject).length;
    expect([count(null, "unreadable message"), count(ALICE, "honest")]).toEqual([BOMBS.length, 1]);
    expect(document.querySelector(".status-line.err")).toBeNull();
    expect(await relayHolds(bob)).toBe(0);

    fireEvent.click(screen.getByRole("button", { name: "Check for new mail" }));
    await vi.waitFor(() => expect(screen.getByText(/last checked/)).toBeTruthy(), SLOW);
    expect(document.querySelector(".status-line.err")).toBeNull();
    expect(rows()).toHaveLength(BOMBS.length + 1);
  });

  // Whatever a stranger seals to this key, the check keeps one row for it and empties the mailbox.
  it("never fails a check, whatever blob arrives", SLOW, async () => {
    const bobsMailbox = await mailboxToken(toHex(bob.ratchet.publicKey));
    const store = await openMailStore<InboxItem>(BOB, bob);
    const keeper = { kept: (digests: string[]) => store.kept(digests), keep: store.addMany };
    const plaintexts = fc.oneof(
      fc.jsonValue({ maxDepth: 6 }).map((value) => JSON.stringify(value) ?? "null"),
      fc.jsonValue({ maxDepth: 3 }).map((value) => withMember("extra", JSON.stringify(value) ?? "null")),
      fc.record({ member: fc.constantFrom("subject", "body", "treeHead", "sentAt", "signature"), value: fc.jsonValue({ maxDepth: 3 }) })
        .map(({ member, value }) => withMember(member, JSON.stringify(value) ?? "null")),
      fc.integer({ min: 3, max: 3000 }).map((depth) => withMember("extra", deepArrays(depth))),
      fc.string({ unit: "binary", maxLength: 200 }),
    );
    await fc.assert(
      fc.asyncProperty(fc.array(plaintexts, { minLength: 1, maxLength: 4 }), async (texts) => {
        for (const text of texts) await deliverToRelay(bobsMailbox, sealToBob(utf8Encode(text)));
        await checkMail(bob, BOB, coreMailServices(trustSessionFor(BOB)), keeper);
        expect(await relayHolds(bob)).toBe(0);
      }),
      { seed: 20261217, numRuns: 25 },
    );
    expect((await store.list()).length).toBeGreaterThan(0);
  });
});
