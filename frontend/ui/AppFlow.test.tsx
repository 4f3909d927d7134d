import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/preact";
import { render as renderBare } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { addressExists, lookUpEntry } from "../core/directory/client";
import { registerKeys } from "../core/directory/registration";
import { localTreeHeadPins } from "../core/directory/pins";
import { generateKeyBundle } from "../core/keys";
import { removeSealedStores } from "../core/sealedDatabase";
import { signHead } from "../core/testing/directoryStandIn";
import { mailDomain } from "../core/settings";
import { hasVault, loadVault, saveVault } from "../core/vault";
import { AppFlow, FOOTER_NOTE } from "./AppFlow";
import { reloadPage } from "./flow/pageReload";
import { useAppFlow } from "./flow/useAppFlow";

// The directory's lookups and registrations, watched; its tree heads as they are.
vi.mock("../core/directory/client", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../core/directory/client")>()),
  addressExists: vi.fn(),
  lookUpEntry: vi.fn(),
}));
vi.mock("../core/directory/registration", () => ({ registerKeys: vi.fn() }));
vi.mock("./flow/pageReload", () => ({ reloadPage: vi.fn() }));
// The real vault underneath, watched.
vi.mock("../core/vault", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../core/vault")>();
  return { ...actual, hasVault: vi.fn(actual.hasVault), loadVault: vi.fn(actual.loadVault), saveVault: vi.fn(actual.saveVault) };
});

const ADDRESS_KEY = "hushbox.address";
const BUNDLE_KEY = "hushbox.encryptedBundle";
const SLOW = { timeout: 15000 };
const SLOW_TEST = { timeout: 30000 };

beforeEach(() => {
  localStorage.clear();
  vi.clearAllMocks();
  vi.mocked(addressExists).mockResolvedValue(false);
  vi.mocked(registerKeys).mockRejectedValue(new TypeError("Load failed"));
  vi.mocked(lookUpEntry).mockRejectedValue(new TypeError("Load failed"));
});
afterEach(async () => {
  cleanup();
  vi.unstubAllGlobals();
  await removeSealedStores();
});

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const type = (placeholder: string, text: string) =>
  fireEvent.input(screen.getByPlaceholderText(placeholder), { target: { value: text } });
const heading = () => screen.getByRole("heading").textContent;
const statusLine = () => document.querySelector(".status-line");

async function storeVault(address: string | null) {
  const bundle = await generateKeyBundle();
  const phrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
  const { saveVault: realSave } = await vi.importActual<typeof import("../core/vault")>("../core/vault");
  await realSave(address ?? "x", bundle, phrase);
  if (address === null) localStorage.removeItem(ADDRESS_KEY);
  return phrase;
}

describe("start and frame", () => {
  it("draws nothing before the vault check, then the claim screen in the frame", SLOW_TEST, async () => {
    const root = document.createElement("div");
    document.body.append(root);
    renderBare(<AppFlow />, root);
    expect(root.innerHTML).toBe("");
    await vi.waitFor(() => expect(root.querySelector(".shell")).not.toBeNull());
    expect(hasVault).toHaveBeenCalledTimes(1);
    const shell = root.querySelector(".shell")!;
    expect(shell.querySelector(".brand > .brand-mark")!.textContent).toBe("HB");
    expect(shell.querySelector(".brand > .brand-name")!.textContent).toBe("Hushbox by Larkstone");
    expect(shell.querySelector(".card h2")!.textContent).toBe("Claim an address");
    expect(shell.lastElementChild!.className).toBe("footer-note");
    expect(shell.lastElementChild!.textContent).toBe(FOOTER_NOTE);
    renderBare(null, root);
    root.remove();
  });

  it("shows the unlock screen without a footer note when a vault exists", SLOW_TEST, async () => {
    await storeVault("ivy@" + mailDomain);
    render(<AppFlow />);
    expect(heading()).toBe("Unlock your keys");
    expect(document.querySelector(".lead")!.textContent).toBe(
      "A sealed vault already exists on this device. Enter your seed phrase to unlock it.",
    );
    expect(document.activeElement).toBe(screen.getByPlaceholderText("twelve words separated by spaces"));
    expect(document.querySelector(".footer-note")).toBeNull();
    expect(button("Unlock").disabled).toBe(false);
  });
});

describe("unlock", () => {
  it("opens with the trimmed phrase, after a failure that the next edit clears", SLOW_TEST, async () => {
    const phrase = await storeVault("jay@" + mailDomain);
    render(<AppFlow />);
    type("twelve words separated by spaces", phrase.replace("thank", "thank "));
    fireEvent.click(button("Unlock"));
    await vi.waitFor(() => expect(statusLine()?.textContent).toBe("wrong seed phrase, or vault is corrupt"), SLOW);
    expect(statusLine()!.className).toBe("status-line err");

    type("twelve words separated by spaces", "  " + phrase + "\n ");
    expect(statusLine()).toBeNull();
    fireEvent.click(button("Unlock"));
    expect(loadVault).toHaveBeenLastCalledWith(phrase);
    await vi.waitFor(() => expect(document.querySelector(".mailbox-address")?.textContent).toBe("jay@" + mailDomain), SLOW);
    expect(localStorage.getItem(BUNDLE_KEY)).not.toBeNull();

    fireEvent.click(screen.getByRole("tab", { name: "status" }));
    fireEvent.click(button("Start over (dev only — clears local vault)"));
    expect([localStorage.getItem(ADDRESS_KEY), localStorage.getItem(BUNDLE_KEY)]).toEqual([null, null]);
    await vi.waitFor(() => expect(reloadPage).toHaveBeenCalledTimes(1));
  });

  it.each([
    ["an empty phrase", ""],
    ["a vault without its address", "legal winner thank year wave sausage worth useful legal winner thank yellow"],
  ])("answers %s with the failure line", SLOW_TEST, async (_, phrase) => {
    await storeVault(null);
    render(<AppFlow />);
    expect(heading()).toBe("Unlock your keys");
    type("twelve words separated by spaces", phrase);
    fireEvent.click(button("Unlock"));
    await vi.waitFor(() => expect(statusLine()?.textContent).toBe("wrong seed phrase, or vault is corrupt"), SLOW);
  });

  it("derives one key at a time: presses and Enter while unlocking start nothing, and the words stay after a failure", SLOW_TEST, async () => {
    await storeVault("kim@" + mailDomain);
    render(<AppFlow />);
    type("twelve words separated by spaces", "wrong words");
    fireEvent.click(button("Unlock"));
    expect(button("Unlocking…").disabled).toBe(true);
    fireEvent.click(button("Unlocking…"));
    fireEvent.keyDown(screen.getByPlaceholderText("twelve words separated by spaces"), { key: "Enter" });
    expect(loadVault).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(statusLine()).not.toBeNull());
    expect(button("Unlock").disabled).toBe(false);
    expect((screen.getByPlaceholderText("twelve words separated by spaces") as HTMLInputElement).value).toBe("wrong words");
  });

  it("unlocks with Enter in the field", SLOW_TEST, async () => {
    const phrase = await storeVault("kit@" + mailDomain);
    render(<AppFlow />);
    type("twelve words separated by spaces", phrase);
    fireEvent.keyDown(screen.getByPlaceholderText("twelve words separated by spaces"), { key: "Enter" });
    expect(loadVault).toHaveBeenLastCalledWith(phrase);
    await vi.waitFor(() => expect(document.querySelector(".mailbox-address")?.textContent).toBe("kit@" + mailDomain), SLOW);
  });

  it("keeps no copy of the phrase once the vault is open", SLOW_TEST, async () => {
    const phrase = await storeVault("joy@" + mailDomain);
    const { result } = renderHook(() => useAppFlow());
    await vi.waitFor(() => expect(result.current[0].step).toBe("unlock"));
    act(() => result.current[1].editUnlockPhrase(" " + phrase));
    act(() => result.current[1].unlock());
    await vi.waitFor(() => expect(result.current[0].step).toBe("mailbox"), SLOW);
    expect(result.current[0].unlockPhrase).toBe("");
    expect(JSON.stringify(result.current[0])).not.toContain("sausage");
  });

  it("takes over the pin local storage held at the first unlock, and keeps it sealed across a lock", SLOW_TEST, async () => {
    const address = "lee@" + mailDomain;
    const phrase = await storeVault(address);
    const head = signHead(3, "ab".repeat(32), 1_700_000_000_003);
    localTreeHeadPins(address).pin(head);
    const unlocked = async () => {
      const { result, unmount } = renderHook(() => useAppFlow());
      await vi.waitFor(() => expect(result.current[0].step).toBe("unlock"));
      act(() => result.current[1].editUnlockPhrase(phrase));
      act(() => result.current[1].unlock());
      await vi.waitFor(() => expect(result.current[0].step).toBe("mailbox"), SLOW);
      unmount();
      return result.current[0].pins!;
    };
    expect((await unlocked()).pinned()).toEqual(head);
    expect(Object.keys(localStorage).sort()).toEqual([ADDRESS_KEY, BUNDLE_KEY]);
    expect((await unlocked()).pinned()).toEqual(head);
  });

  it("locks from the status tab: back to the unlock screen, the keys dropped, and the words open it again", SLOW_TEST, async () => {
    const phrase = await storeVault("liv@" + mailDomain);
    render(<AppFlow />);
    type("twelve words separated by spaces", phrase);
    fireEvent.click(button("Unlock"));
    await vi.waitFor(() => expect(document.querySelector(".mailbox-address")?.textContent).toBe("liv@" + mailDomain), SLOW);
    fireEvent.click(screen.getByRole("tab", { name: "status" }));
    fireEvent.click(button("Lock now"));

    expect(heading()).toBe("Unlock your keys");
    expect(document.querySelector(".mailbox-address")).toBeNull();
    const field = screen.getByPlaceholderText("twelve words separated by spaces") as HTMLInputElement;
    expect([field.value, field.type]).toEqual(["", "password"]);
    expect(document.activeElement).toBe(field);
    expect(statusLine()).toBeNull();

    type("twelve words separated by spaces", phrase);
    fireEvent.click(button("Unlock"));
    await vi.waitFor(() => expect(document.querySelector(".mailbox-address")?.textContent).toBe("liv@" + mailDomain), SLOW);
  });

  it("lets any caller lock the open mailbox, forgetting everything the vault gave", SLOW_TEST, async () => {
    const phrase = await storeVault("max@" + mailDomain);
    const { result } = renderHook(() => useAppFlow());
    await vi.waitFor(() => expect(result.current[0].step).toBe("unlock"));
    act(() => result.current[1].editUnlockPhrase(phrase));
    act(() => result.current[1].unlock());
    await vi.waitFor(() => expect(result.current[0].step).toBe("mailbox"), SLOW);
    act(() => result.current[1].lock());
    expect(result.current[0]).toMatchObject({ step: "unlock", address: "", bundle: null, sealer: null, pins: null, unlocking: false });
  });

  it("offers no start-over in a product build", SLOW_TEST, async () => {
    vi.stubGlobal("__HUSHBOX_DEV_CONTROLS__", false);
    await storeVault("lou@" + mailDomain);
    render(<AppFlow />);
    expect(heading()).toBe("Unlock your keys");
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Show", "Unlock"]);
  });

  it("starts over: both stored items gone and the page reloaded", SLOW_TEST, async () => {
    await storeVault("lee@" + mailDomain);
    render(<AppFlow />);
    fireEvent.click(button("Forgot it? Start over (dev only)"));
    expect(localStorage.getItem(ADDRESS_KEY)).toBeNull();
    expect(localStorage.getItem(BUNDLE_KEY)).toBeNull();
    await vi.waitFor(() => expect(reloadPage).toHaveBeenCalledTimes(1));
  });
});

describe("a new user", () => {
  async function reachSeedScreen(name: string) {
    render(<AppFlow />);
    type("yourname", name);
    await vi.waitFor(() => expect(button("Continue").disabled).toBe(false));
    fireEvent.click(button("Continue"));
    expect(heading()).toBe("Your keys were made here");
    expect(document.activeElement).toBe(screen.getByRole("heading"));
    await vi.waitFor(() => expect(button("Continue").disabled).toBe(false));
    fireEvent.click(button("Continue"));
    expect(heading()).toBe("Twelve words");
    expect(document.activeElement).toBe(screen.getByRole("heading"));
    const phrase = [...document.querySelectorAll(".seed-word")].map((cell) => cell.lastElementChild!.textContent).join(" ");
    fireEvent.click(screen.getByRole("checkbox"));
    return phrase;
  }

  // Answers the three words the check asks for from the phrase on screen.
  function passWordCheck(phrase: string) {
    fireEvent.click(button("Seal my keys"));
    expect(heading()).toBe("Check three words");
    for (const box of screen.getAllByRole("textbox")) {
      const position = Number(box.getAttribute("aria-label")!.replace("Word ", ""));
      fireEvent.input(box, { target: { value: phrase.split(" ")[position - 1] } });
    }
  }

  it("seals, fails to publish, continues anyway, and unlocks the same mailbox after a restart", SLOW_TEST, async () => {
    const phrase = await reachSeedScreen("  Hank ");
    passWordCheck(phrase);
    expect(saveVault).not.toHaveBeenCalled();
    fireEvent.click(button("Check and seal"));
    fireEvent.click(button("Check and seal"));
    expect(saveVault).toHaveBeenCalledTimes(2);
    expect(heading()).toBe("Check three words");
    await vi.waitFor(() => expect(heading()).toBe("Writing to the key log"), SLOW);
    await vi.waitFor(() => expect(document.activeElement).toBe(screen.getByRole("heading")));
    expect(localStorage.getItem(ADDRESS_KEY)).toBe("hank@" + mailDomain);
    expect(localStorage.getItem(BUNDLE_KEY)).not.toBeNull();
    expect(vi.mocked(saveVault).mock.calls[0]![0]).toBe("hank@" + mailDomain);
    expect(vi.mocked(saveVault).mock.calls[0]![2]).toBe(phrase);

    await vi.waitFor(() => expect(statusLine()?.textContent).toBe("Load failed"));
    fireEvent.click(button("Continue anyway (dev only — key won't be discoverable by others)"));
    expect(document.querySelector(".mailbox-address")!.textContent).toBe("hank@" + mailDomain);
    expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Inbox" }));
    expect(document.querySelector(".footer-note")).not.toBeNull();

    cleanup();
    render(<AppFlow />);
    expect(heading()).toBe("Unlock your keys");
    type("twelve words separated by spaces", phrase);
    fireEvent.click(button("Unlock"));
    await vi.waitFor(() => expect(document.querySelector(".mailbox-address")?.textContent).toBe("hank@" + mailDomain), SLOW);
    expect(registerKeys).toHaveBeenCalledTimes(1);
  });

  it("stays on the twelve words when storing the vault fails", SLOW_TEST, async () => {
    vi.mocked(saveVault).mockRejectedValueOnce(new Error("quota exceeded"));
    passWordCheck(await reachSeedScreen("iris"));
    fireEvent.click(button("Check and seal"));
    await new Promise((done) => setTimeout(done, 50));
    expect(heading()).toBe("Check three words");
    expect(statusLine()).toBeNull();
    expect(button("Check and seal").disabled).toBe(false);
  });
});

describe("a returning user", () => {
  it("goes from the claim screen to the restore screen, its address field focused, and back", SLOW_TEST, async () => {
    render(<AppFlow />);
    await vi.waitFor(() => expect(heading()).toBe("Claim an address"));
    fireEvent.click(button("Restore from recovery words"));
    expect(heading()).toBe("Restore from recovery words");
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "Address" }));
    expect(document.querySelector(".footer-note")!.textContent).toBe(FOOTER_NOTE);
    fireEvent.click(button("Back"));
    expect(heading()).toBe("Claim an address");
    expect(document.activeElement).toBe(screen.getByPlaceholderText("yourname"));
    expect(addressExists).not.toHaveBeenCalled();
  });
});
