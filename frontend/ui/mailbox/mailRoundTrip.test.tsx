// Sending and receiving through the project's reference directory and relay.
import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { toHex } from "../../core/bytes";
import { registerKeys } from "../../core/directory";
import { sealEnvelope } from "../../core/envelope";
import { generateKeyBundle, type KeyBundle } from "../../core/keys";
import { deliverToRelay, mailboxToken } from "../../core/relay";
import { FakePowWorker } from "../../core/testing/fakePowWorker";
import { ComposeCard } from "../compose/ComposeCard";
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
  pointServicesAt(services.directory.baseUrl, services.relay.baseUrl, services.directoryPublicKey);
  vi.stubGlobal("Worker", FakePowWorker);
  [alice, bob, carol, mallory] = await Promise.all([1, 2, 3, 4].map(() => generateKeyBundle()));
  await Promise.all([publish(ALICE, alice), publish(BOB, bob), publish("carol@hushbox.test", carol)]);
}, 30000);
afterAll(async () => {
  vi.unstubAllGlobals();
  await services?.stop();
});
afterEach(cleanup);

const rows = () =>
  [...document.querySelectorAll(".msg-row")].map((row) => [
    row.querySelector(".msg-sender")!.textContent,
    row.querySelector(".msg-subject")!.textContent,
    row.querySelector(".badge")!.textContent,
  ]);

describe.skipIf(!referenceServicesBuilt)("mail through the reference directory and relay", () => {
  it("delivers a composed message that the recipient lists as verified, leaving out blobs for other keys", SLOW, async () => {
    render(<ComposeCard address={ALICE} bundle={alice} trust={trustSessionFor(ALICE)} />);
    fireEvent.input(screen.getByPlaceholderText("recipient@hushbox.test"), { target: { value: BOB } });
    fireEvent.input(screen.getByPlaceholderText("Subject"), { target: { value: "Real services" } });
    fireEvent.input(screen.getByPlaceholderText("Write something..."), { target: { value: "hello bob" } });
    fireEvent.click(screen.getByRole("button", { name: "Seal and send" }));
    await vi.waitFor(() => expect(document.querySelector(".badge")?.textContent).toBe("sealed and delivered to " + BOB), SLOW);
    cleanup();

    // Sealed to carol but left in bob's mailbox: bob cannot open it.
    const forCarol = await sealEnvelope(alice, ALICE, toHex(carol.ratchet.publicKey), "not yours", "x");
    await deliverToRelay(await mailboxToken(toHex(bob.ratchet.publicKey)), forCarol);
    // From an address the directory has never seen.
    const unknown = await sealEnvelope(mallory, "mallory@hushbox.test", toHex(bob.ratchet.publicKey), "who am I", "x");
    await deliverToRelay(await mailboxToken(toHex(bob.ratchet.publicKey)), unknown);

    render(<InboxCard address={BOB} bundle={bob} trust={trustSessionFor(BOB)} />);
    fireEvent.click(screen.getByRole("button", { name: "Check for new mail" }));
    await vi.waitFor(() => expect(rows()).toHaveLength(2), SLOW);
    expect(rows()).toEqual([
      [ALICE, "Real services", "verified"],
      ["mallory@hushbox.test", "who am I", "sender not in directory"],
    ]);
    expect(document.querySelector(".status-line.err")).toBeNull();
  });

  it("labels a validly signed message 'sender not in directory' once the directory is down", SLOW, async () => {
    await services.directory.stop();
    render(<InboxCard address={BOB} bundle={bob} trust={trustSessionFor(BOB)} />);
    fireEvent.click(screen.getByRole("button", { name: "Check for new mail" }));
    await vi.waitFor(() => expect(rows().length).toBeGreaterThan(0), SLOW);
    expect(new Set(rows().map(([, , label]) => label))).toEqual(new Set(["sender not in directory"]));
  });
});
