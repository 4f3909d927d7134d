// Sending and receiving through the project's reference directory and relay.
import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { concatBytes, toHex, utf8Encode } from "../../core/bytes";
import { dayAfter, utcDay } from "../../core/dayKeys/dayKey";
import { bundleForToday, newDayKeyRing, signedDayKeys } from "../../core/dayKeys/dayKeyRing";
import { uploadDayKeys } from "../../core/dayKeys/directoryDayKeys";
import { openSeenGenerations } from "../../core/dayKeys/sealedGenerations";
import { registerKeys } from "../../core/directory/registration";
import { openEnvelope, sealEnvelope } from "../../core/envelope";
import { setupBaseSender } from "../../core/hpke";
import { generateKeyBundle, type KeyBundle } from "../../core/keys";
import { deliverToRelay, mailboxToken, pollMailboxPages } from "../../core/relay";
import { FakePowWorker } from "../../core/testing/fakePowWorker";
import { ComposeHarness } from "../testing/composeHarness";
import { InboxHarness } from "../testing/inboxHarness";
import { type ReferenceServices, referenceServicesBuilt, startReferenceServices } from "../testing/referenceServices";
import { pointServicesAt } from "../testing/settingsMock";
import { trustSessionFor } from "../testing/trustSession";

vi.mock("../../core/settings", () => import("../testing/settingsMock"));
// The real record of seen generations, its openings counted.
vi.mock("../../core/dayKeys/sealedGenerations", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../../core/dayKeys/sealedGenerations")>();
  return { ...actual, openSeenGenerations: vi.fn(actual.openSeenGenerations) };
});

const SLOW = { timeout: 20000 };
let services: ReferenceServices;
let alice: KeyBundle;
let bob: KeyBundle;
let carol: KeyBundle;
let mallory: KeyBundle;
const ALICE = "alice@hushbox.test";
const BOB = "bob@hushbox.test";

const publish = (address: string, bundle: KeyBundle) => registerKeys(address, bundle);

beforeAll(async () => {
  if (!referenceServicesBuilt) return;
  services = await startReferenceServices("hushbox.test");
  pointServicesAt(services.directory.baseUrl, services.relay.baseUrl, services.directoryPublicKey, services.witnessPolicy);
  vi.stubGlobal("Worker", FakePowWorker);
  [alice, bob, carol, mallory] = await Promise.all([1, 2, 3, 4].map(() => generateKeyBundle()));
  await Promise.all([publish(ALICE, alice), publish(BOB, bob), publish("carol@hushbox.test", carol)]);
}, 30000);
afterAll(async () => {
  vi.unstubAllGlobals();
  await services?.stop();
});
afterEach(cleanup);

// Sealed by hand, as anyone holding bob's public ratchet key can.
function sealToBob(plaintext: Uint8Array): Uint8Array {
  const { enc, context } = setupBaseSender(bob.ratchet.publicKey, new Uint8Array(0));
  return concatBytes(enc, context.seal(new Uint8Array(0), plaintext));
}

const rows = () =>
  [...document.querySelectorAll(".msg-row")].map((row) => [
    row.querySelector(".msg-sender")?.textContent ?? null,
    row.querySelector(".msg-subject")!.textContent,
    row.querySelector(".badge")!.textContent,
  ]);

describe.skipIf(!referenceServicesBuilt)("mail through the reference directory and relay", () => {
  it("delivers a composed message that the recipient lists as verified, next to junk and forwarded mail", SLOW, async () => {
    render(<ComposeHarness address={ALICE} bundle={alice} trust={trustSessionFor(ALICE)} />);
    fireEvent.input(screen.getByPlaceholderText("recipient@hushbox.test"), { target: { value: BOB } });
    fireEvent.input(screen.getByPlaceholderText("Subject"), { target: { value: "Real services" } });
    fireEvent.input(screen.getByPlaceholderText("Write something..."), { target: { value: "hello bob" } });
    fireEvent.click(screen.getByRole("button", { name: "Seal and send" }));
    await vi.waitFor(() => expect(document.querySelector(".badge")?.textContent).toBe("sealed and delivered to " + BOB), SLOW);
    cleanup();

    const bobsMailbox = await mailboxToken(toHex(bob.ratchet.publicKey));
    // Sealed to carol but left in bob's mailbox: bob cannot open it.
    const forCarol = await sealEnvelope(alice, ALICE, "carol@hushbox.test", toHex(carol.ratchet.publicKey), "for carol", "x");
    await deliverToRelay(bobsMailbox, forCarol);
    // Bytes that are no envelope, sealed to bob's key: they open, but hold nothing to list.
    await deliverToRelay(bobsMailbox, sealToBob(utf8Encode("not an envelope")));
    // Carol passes alice's genuine message on to bob as if it were new.
    const { envelope } = (await openEnvelope(carol, forCarol))!;
    await deliverToRelay(bobsMailbox, sealToBob(utf8Encode(JSON.stringify(envelope))));
    // From an address the directory has never seen.
    const unknown = await sealEnvelope(mallory, "mallory@hushbox.test", BOB, toHex(bob.ratchet.publicKey), "who am I", "x");
    await deliverToRelay(bobsMailbox, unknown);

    render(<InboxHarness address={BOB} bundle={bob} trust={trustSessionFor(BOB)} keysForCheck={async () => bob} />);
    fireEvent.click(screen.getByRole("button", { name: "Check for new mail" }));
    await vi.waitFor(() => expect(rows()).toHaveLength(5), SLOW);
    expect(rows()).toEqual([
      [ALICE, "Real services", "verified"],
      [null, "unreadable message", "could not be opened"],
      [null, "unreadable message", "could not be opened"],
      [ALICE, "for carol", "not addressed to you"],
      ["mallory@hushbox.test", "who am I", "sender not in directory"],
    ]);
    expect(document.querySelector(".status-line.err")).toBeNull();
    // Everything listed is kept on the device, so the relay was told to delete all of it.
    const left = [];
    for await (const page of pollMailboxPages(bob)) left.push(...page);
    expect(left).toEqual([]);
  });

  // Registered yesterday, so that the logged key (yesterday's) is not today's.
  async function dayKeyIdentity(address: string): Promise<KeyBundle> {
    const made = await generateKeyBundle();
    const today = utcDay(Date.now());
    const registered = { ...made, dayKeys: newDayKeyRing(dayAfter(today, -1), made.ratchet, 0) };
    await publish(address, registered);
    return bundleForToday(registered, today);
  }

  async function sendFromAlice(to: string, subject: string): Promise<string> {
    render(<ComposeHarness address={ALICE} bundle={alice} trust={trustSessionFor(ALICE)} />);
    fireEvent.input(screen.getByPlaceholderText("recipient@hushbox.test"), { target: { value: to } });
    fireEvent.input(screen.getByPlaceholderText("Subject"), { target: { value: subject } });
    fireEvent.input(screen.getByPlaceholderText("Write something..."), { target: { value: "hello" } });
    fireEvent.click(screen.getByRole("button", { name: "Seal and send" }));
    await vi.waitFor(() => expect(document.querySelector(".badge, .status-line.err")).not.toBeNull(), SLOW);
    const outcome = document.querySelector(".badge, .status-line.err")!.textContent!;
    cleanup();
    return outcome;
  }

  it("seals to a day-key identity's key of today, in that key's mailbox, where its mail check reads it", SLOW, async () => {
    const DANA = "dana@hushbox.test";
    const dana = await dayKeyIdentity(DANA);
    const today = utcDay(Date.now());
    expect(await uploadDayKeys(DANA, signedDayKeys(dana, DANA, today))).toEqual({ ok: true });

    expect(await sendFromAlice(DANA, "to the day's key")).toBe("sealed and delivered to " + DANA);
    const loggedKeyMailbox = [];
    for await (const page of pollMailboxPages({ ...dana, ratchet: dana.dayKeys!.keys[0]!.pair })) loggedKeyMailbox.push(...page);
    expect(loggedKeyMailbox).toEqual([]);

    render(<InboxHarness address={DANA} bundle={dana} trust={trustSessionFor(DANA)} keysForCheck={async () => dana} />);
    fireEvent.click(screen.getByRole("button", { name: "Check for new mail" }));
    await vi.waitFor(() => expect(rows()).toEqual([[ALICE, "to the day's key", "verified"]]), SLOW);
  });

  it("opens the record of seen generations once for a compose session, however many sends it makes", SLOW, async () => {
    const FAY = "fay@hushbox.test";
    const fay = await dayKeyIdentity(FAY);
    expect(await uploadDayKeys(FAY, signedDayKeys(fay, FAY, utcDay(Date.now())))).toEqual({ ok: true });
    vi.mocked(openSeenGenerations).mockClear();
    render(<ComposeHarness address={ALICE} bundle={alice} trust={trustSessionFor(ALICE)} />);
    for (const subject of ["first", "second"]) {
      fireEvent.input(screen.getByPlaceholderText("recipient@hushbox.test"), { target: { value: FAY } });
      fireEvent.input(screen.getByPlaceholderText("Subject"), { target: { value: subject } });
      fireEvent.input(screen.getByPlaceholderText("Write something..."), { target: { value: "hello" } });
      fireEvent.click(screen.getByRole("button", { name: "Seal and send" }));
      await vi.waitFor(() => expect(document.querySelector(".badge")?.textContent).toBe("sealed and delivered to " + FAY), SLOW);
    }
    // Both sends are done once both messages wait in the mailbox of fay's key of the day.
    await vi.waitFor(async () => {
      const delivered = [];
      for await (const page of pollMailboxPages(fay)) delivered.push(...page);
      expect(delivered).toHaveLength(2);
    }, SLOW);
    expect(vi.mocked(openSeenGenerations).mock.calls).toEqual([[ALICE, alice]]);
  });

  it("refuses to send to a day-key identity without a key for today, and never falls back to the logged key", SLOW, async () => {
    const EVAN = "evan@hushbox.test";
    const evan = await dayKeyIdentity(EVAN);
    expect(await sendFromAlice(EVAN, "nobody home")).toBe("recipient has no key for today: they have not been online for a month");
    for (const pair of evan.dayKeys!.keys.map((key) => key.pair)) {
      const left = [];
      for await (const page of pollMailboxPages({ ...evan, ratchet: pair })) left.push(...page);
      expect(left).toEqual([]);
    }
  });

  it("labels a validly signed message 'sender not in directory' once the directory is down", SLOW, async () => {
    const sealed = await sealEnvelope(alice, ALICE, BOB, toHex(bob.ratchet.publicKey), "directory down", "x");
    await deliverToRelay(await mailboxToken(toHex(bob.ratchet.publicKey)), sealed);
    await services.directory.stop();
    render(<InboxHarness address={BOB} bundle={bob} trust={trustSessionFor(BOB)} keysForCheck={async () => bob} />);
    fireEvent.click(screen.getByRole("button", { name: "Check for new mail" }));
    await vi.waitFor(() => expect(rows().some(([, subject]) => subject === "directory down")).toBe(true), SLOW);
    // Labels are decided when mail arrives: what came earlier keeps its own.
    expect(rows().filter(([, subject]) => subject === "directory down" || subject === "Real services")).toEqual([
      [ALICE, "directory down", "sender not in directory"],
      [ALICE, "Real services", "verified"],
    ]);
  });
});
