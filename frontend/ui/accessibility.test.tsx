// What assistive technology finds on each screen: a name for every field
// (never just its placeholder), live status and error lines.
import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import type { JSX } from "preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { KeyBundle } from "../core/keys";
import { ComposeHarness } from "./testing/composeHarness";
import { InboxHarness } from "./testing/inboxHarness";
import { ClaimAddressCard } from "./onboarding/ClaimAddressCard";
import { PublishCard } from "./onboarding/PublishCard";
import { RestoreCard } from "./onboarding/RestoreCard";
import { SeedPhraseCard } from "./onboarding/SeedPhraseCard";
import { WordCheckCard } from "./onboarding/WordCheckCard";
import { StatusLine } from "./StatusLine";
import { trustSessionFor } from "./testing/trustSession";
import { UnlockCard } from "./UnlockCard";
import { localTreeHeadPins } from "../core/directory/pins";

vi.mock("../core/directory/client", () => ({
  addressExists: vi.fn(() => new Promise(() => undefined)),
}));
vi.mock("../core/directory/registration", () => ({
  registerKeys: vi.fn(async () => {
    throw new Error("registration failed: 409 {}");
  }),
}));
vi.mock("./inbox/checkMail", () => ({
  coreMailServices: vi.fn(),
  checkMail: vi.fn(async () => {
    throw new Error("relay poll failed: 502");
  }),
}));

afterEach(cleanup);

const bundle: KeyBundle = {
  signing: { secretKey: new Uint8Array(32), publicKey: new Uint8Array(32).fill(1) },
  ratchet: { secretKey: new Uint8Array(32), publicKey: new Uint8Array(32).fill(2) },
  ratchetEpoch: 0,
};
const ignore = () => undefined;

describe("field names", () => {
  it.each<[string, () => JSX.Element, string[], string[], string[]]>([
    ["claim", () => <ClaimAddressCard onClaim={ignore} onRestore={ignore} />, ["Address"], [], []],
    [
      "unlock",
      () => <UnlockCard phrase="" failed={false} unlocking={false} onPhraseChange={ignore} onUnlock={ignore} onStartOver={ignore} />,
      [],
      [],
      ["Seed phrase"],
    ],
    ["restore", () => <RestoreCard onRestored={ignore} onBack={ignore} />, ["Address", "Recovery words"], [], []],
    ["twelve words", () => <SeedPhraseCard phrase={"word ".repeat(11) + "word"} onConfirmed={ignore} />, [], ["I've written these down somewhere durable and offline."], []],
    ["compose", () => <ComposeHarness address="ann@hushbox.test" bundle={bundle} trust={trustSessionFor("ann@hushbox.test")} />, ["Recipient", "Subject", "Message"], [], []],
  ])("every field of the %s screen has its own name", (_, draw, textboxes, checkboxes, masked) => {
    render(draw());
    expect(screen.queryAllByRole("textbox")).toHaveLength(textboxes.length);
    // Masked fields have no role of their own: they are found by their name alone.
    const maskedFields = [...document.querySelectorAll("input[type=password]")];
    expect(maskedFields).toHaveLength(masked.length);
    // The placeholder is a hint, not a name: without it every field keeps its name.
    for (const field of [...screen.queryAllByRole("textbox"), ...maskedFields]) field.removeAttribute("placeholder");
    for (const name of textboxes) screen.getByRole("textbox", { name });
    expect(screen.queryAllByRole("checkbox")).toHaveLength(checkboxes.length);
    for (const name of checkboxes) screen.getByRole("checkbox", { name });
    for (const name of masked) screen.getByLabelText(name, { selector: "input[type=password]" });
  });
});

it("names every field of the word check by its position, placeholder or not", () => {
  render(<WordCheckCard phrase={"word ".repeat(11) + "word"} onChecked={ignore} onShowWords={ignore} />);
  const fields = screen.getAllByRole("textbox");
  const names = fields.map((field) => field.getAttribute("placeholder")!.replace("word", "Word"));
  for (const field of fields) field.removeAttribute("placeholder");
  expect(new Set(names).size).toBe(3);
  for (const name of names) screen.getByRole("textbox", { name });
});

describe("live lines", () => {
  it.each([
    [false, "status", "status-line"],
    [true, "alert", "status-line err"],
  ])("a status line with error %s is a %s region drawn as %j", (error, role, className) => {
    render(<StatusLine error={error}>text</StatusLine>);
    expect(screen.getByRole(role).className).toBe(className);
  });

  it("announces the claim screen's hint politely", () => {
    render(<ClaimAddressCard onClaim={ignore} onRestore={ignore} />);
    fireEvent.input(screen.getByRole("textbox", { name: "Address" }), { target: { value: "ab" } });
    expect(screen.getByRole("status").textContent).toBe("3+ characters, letters/numbers/./- only");
  });

  it.each<[string, () => JSX.Element, () => void, string, string]>([
    [
      "unlock failure",
      () => <UnlockCard phrase="x" failed unlocking={false} onPhraseChange={ignore} onUnlock={ignore} onStartOver={ignore} />,
      ignore,
      "alert",
      "wrong seed phrase, or vault is corrupt",
    ],
    ["publishing", () => <PublishCard address="a@b" bundle={bundle} pins={localTreeHeadPins("a@b")} onDone={ignore} />, ignore, "status", "publishing…"],
    [
      "failed publication",
      () => <PublishCard address="a@b" bundle={bundle} pins={localTreeHeadPins("a@b")} onDone={ignore} />,
      ignore,
      "alert",
      "registration failed: 409 {}",
    ],
    [
      "failed mail check",
      () => <InboxHarness address="ann@hushbox.test" bundle={bundle} trust={trustSessionFor("ann@hushbox.test")} keysForCheck={async () => bundle} />,
      () => fireEvent.click(screen.getByRole("button", { name: "Check for new mail" })),
      "alert",
      "relay poll failed: 502",
    ],
  ])("the %s line is a live region", async (_, draw, act, role, text) => {
    render(draw());
    act();
    expect((await screen.findByRole(role)).textContent).toBe(text);
  });
});
