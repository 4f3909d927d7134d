// A key directory, or a relay, that takes requests and never answers: every
// screen's busy phase still ends, with the call's own failure text, once the
// time limit (made short here) has passed. That the page then hangs up on the
// server is shown with the request function itself.
import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { toHex } from "../core/bytes";
import { sealEnvelope } from "../core/envelope";
import { generateKeyBundle, type KeyBundle } from "../core/keys";
import { testDirectoryPublicKey } from "../core/testing/directoryKey";
import { FakePowWorker } from "../core/testing/fakePowWorker";
import { type StallingServer, startStallingServer } from "../core/testing/httpServer";
import { ComposeHarness } from "./testing/composeHarness";
import { InboxHarness } from "./testing/inboxHarness";
import { MailboxView } from "./mailbox/MailboxView";
import { ClaimAddressCard } from "./onboarding/ClaimAddressCard";
import { PublishCard } from "./onboarding/PublishCard";
import { mailboxTokenOf, useStandInServices } from "./testing/mailStandIns";
import { pointServicesAt } from "./testing/settingsMock";
import { trustSessionFor } from "./testing/trustSession";
import { localTreeHeadPins } from "../core/directory/pins";

vi.mock("../core/settings", () => import("./testing/settingsMock"));
// Short for the server that never answers; the stand-in relay, when it is meant to answer, gets
// the time a busy machine may need.
const limits = vi.hoisted(() => ({ directory: 100, relay: 100 }));
vi.mock("../core/timeLimits", () => ({
  get DIRECTORY_TIMEOUT_MS() {
    return limits.directory;
  },
  get RELAY_TIMEOUT_MS() {
    return limits.relay;
  },
}));
vi.mock("./flow/pageReload", () => ({ reloadPage: vi.fn() }));

// Ringless identities never seal their vault again, and no backup is saved here.
const sealer = { reseal: vi.fn(async () => undefined), backupKey: {} as CryptoKey };
const { relay } = useStandInServices();
let silentDirectory: StallingServer;
let alice: KeyBundle;
let bob: KeyBundle;
const ALICE = "alice@hushbox.test";
const BOB = "bob@hushbox.test";
const SLOW = { timeout: 30_000 };

beforeAll(async () => {
  [alice, bob] = await Promise.all([generateKeyBundle(), generateKeyBundle()]);
});
beforeEach(async () => {
  limits.relay = 100;
  silentDirectory = await startStallingServer();
  pointServicesAt(silentDirectory.baseUrl, relay.baseUrl, toHex(testDirectoryPublicKey));
});
afterEach(async () => {
  cleanup();
  await silentDirectory.close();
});

// The phase ended although the directory did take the request.
async function directoryWasAsked(): Promise<void> {
  await vi.waitFor(() => expect(silentDirectory.taken).toBeGreaterThan(0));
}

describe("inbox", () => {
  const checkButton = () => screen.getByRole("button", { name: /Check for new mail|checking…/ }) as HTMLButtonElement;

  it("ends a check of an empty mailbox although the directory's head never comes", async () => {
    limits.relay = 30_000;
    render(<InboxHarness address={BOB} bundle={bob} trust={trustSessionFor(BOB)} keysForCheck={async () => bob} />);
    fireEvent.click(checkButton());
    await vi.waitFor(() => expect(checkButton().disabled).toBe(false), SLOW);
    expect(document.querySelector(".empty-state")!.textContent).toBe("Nothing here yet.");
    expect(document.querySelector(".status-line.err")).toBeNull();
    await directoryWasAsked();
  });

  it("lists a message whose sender's lookup never comes as a failed lookup", async () => {
    limits.relay = 30_000;
    relay.store(mailboxTokenOf(toHex(bob.ratchet.publicKey)), await sealEnvelope(alice, ALICE, BOB, toHex(bob.ratchet.publicKey), "hi", "text"));
    render(<InboxHarness address={BOB} bundle={bob} trust={trustSessionFor(BOB)} keysForCheck={async () => bob} />);
    fireEvent.click(checkButton());
    await vi.waitFor(() => expect(document.querySelector(".msg-row .badge")?.textContent).toBe("sender not in directory"), SLOW);
    expect(checkButton().disabled).toBe(false);
    await directoryWasAsked();
  });

  it("ends a check with the relay's time-out when the relay never answers", async () => {
    pointServicesAt(silentDirectory.baseUrl, silentDirectory.baseUrl, toHex(testDirectoryPublicKey));
    render(<InboxHarness address={BOB} bundle={bob} trust={trustSessionFor(BOB)} keysForCheck={async () => bob} />);
    fireEvent.click(checkButton());
    expect((await screen.findByRole("alert", {}, SLOW)).textContent).toBe("relay challenge failed: timed out");
    expect(checkButton().disabled).toBe(false);
  });
});

describe("compose", () => {
  it("ends the send with the lookup's time-out and delivers nothing", async () => {
    render(<ComposeHarness address={ALICE} bundle={alice} trust={trustSessionFor(ALICE)} />);
    fireEvent.input(screen.getByRole("textbox", { name: "Recipient" }), { target: { value: BOB } });
    fireEvent.input(screen.getByRole("textbox", { name: "Message" }), { target: { value: "hello" } });
    fireEvent.click(screen.getByRole("button", { name: "Seal and send" }));
    expect((await screen.findByRole("alert", {}, SLOW)).textContent).toBe("fetch failed: timed out");
    expect((screen.getByRole("button", { name: "Seal and send" }) as HTMLButtonElement).disabled).toBe(false);
    expect(relay.deliveries).toEqual([]);
    await directoryWasAsked();
  });
});

describe("onboarding", () => {
  beforeAll(() => vi.stubGlobal("Worker", FakePowWorker));
  afterAll(() => vi.unstubAllGlobals());

  it("ends the availability check as a directory that cannot be reached", async () => {
    render(<ClaimAddressCard onClaim={() => undefined} onRestore={() => undefined} />);
    fireEvent.input(screen.getByRole("textbox", { name: "Address" }), { target: { value: "alice" } });
    await vi.waitFor(
      () => expect(document.querySelector(".status-line")!.textContent).toBe("couldn't reach the key directory — is directory-service running?"),
      SLOW,
    );
    await directoryWasAsked();
  });

  it("ends publishing with the registration's time-out", async () => {
    const onDone = vi.fn();
    render(<PublishCard address={ALICE} bundle={alice} pins={localTreeHeadPins(ALICE)} onDone={onDone} />);
    expect((await screen.findByRole("alert", {}, SLOW)).textContent).toBe("registration failed: timed out");
    expect(onDone).not.toHaveBeenCalled();
    await directoryWasAsked();
  });
});

describe("status tab", () => {
  it("shows the directory as unreachable when its own entry never comes", async () => {
    render(<MailboxView address={ALICE} bundle={alice} pins={localTreeHeadPins(ALICE)} sealer={sealer} onLock={() => undefined} onStartOver={() => undefined} />);
    fireEvent.click(screen.getByRole("tab", { name: "status" }));
    await vi.waitFor(() => expect(document.body.textContent).toContain("directory-service unreachable"), SLOW);
    await directoryWasAsked();
  });
});
