// Sending and receiving through the project's reference directory and relay.
import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { concatBytes, toHex, utf8Encode } from "../../core/bytes";
import { registerKeys } from "../../core/directory/registration";
import { openEnvelope, sealEnvelope } from "../../core/envelope";
import { setupBaseSender } from "../../core/hpke";
import { generateKeyBundle, type KeyBundle } from "../../core/keys";
import { deliverToRelay, mailboxToken, pollMailboxPages } from "../../core/relay";
import { FakePowWorker } from "../../core/testing/fakePowWorker";
import { ComposeHarness } from "../testing/composeHarness";
import { InboxCard } from "../inbox/InboxCard";
import { type ReferenceServices, referenceServicesBuilt, startReferenceServices } from "../testing/referenceServices";
import { pointServicesAt } from "../testing/settingsMock";
import { trustSessionFor } from "../testing/trustSession";

vi.mock("../../core/settings", () => import("../testing/settingsMock"));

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

    render(<InboxCard address={BOB} bundle={bob} trust={trustSessionFor(BOB)} />);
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

  it("labels a validly signed message 'sender not in directory' once the directory is down", SLOW, async () => {
    const sealed = await sealEnvelope(alice, ALICE, BOB, toHex(bob.ratchet.publicKey), "directory down", "x");
    await deliverToRelay(await mailboxToken(toHex(bob.ratchet.publicKey)), sealed);
    await services.directory.stop();
    render(<InboxCard address={BOB} bundle={bob} trust={trustSessionFor(BOB)} />);
    fireEvent.click(screen.getByRole("button", { name: "Check for new mail" }));
    await vi.waitFor(() => expect(rows().some(([, subject]) => subject === "directory down")).toBe(true), SLOW);
    // Labels are decided when mail arrives: what came earlier keeps its own.
    expect(rows().filter(([, subject]) => subject === "directory down" || subject === "Real services")).toEqual([
      [ALICE, "directory down", "sender not in directory"],
      [ALICE, "Real services", "verified"],
    ]);
  });
});
