import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { addressExists } from "../../core/directory/client";
import { mailDomain } from "../../core/settings";
import { ClaimAddressCard } from "./ClaimAddressCard";

vi.mock("../../core/directory/client", () => ({ addressExists: vi.fn() }));
const exists = vi.mocked(addressExists);

interface Pending {
  address: string;
  resolve(taken: boolean): void;
  reject(error: Error): void;
}
let requests: Pending[];

beforeEach(() => {
  vi.useFakeTimers();
  requests = [];
  exists.mockReset();
  exists.mockImplementation(
    (address: string) => new Promise<boolean>((resolve, reject) => requests.push({ address, resolve, reject })),
  );
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function setup() {
  const onClaim = vi.fn();
  const onRestore = vi.fn();
  render(<ClaimAddressCard onClaim={onClaim} onRestore={onRestore} />);
  const field = screen.getByPlaceholderText("yourname") as HTMLInputElement;
  const type = (text: string) => fireEvent.input(field, { target: { value: text } });
  const statusLine = () => document.querySelector(".status-line");
  const continueButton = () => screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement;
  return { onClaim, onRestore, field, type, statusLine, continueButton };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe("claim screen", () => {
  it("draws its texts, suffix and a focused empty field without a status line", () => {
    const { field, statusLine, continueButton } = setup();
    expect(screen.getByRole("heading").textContent).toBe("Claim an address");
    expect(document.querySelector(".lead")!.textContent).toBe(
      "No phone number, no recovery email. The address is a public label. The key behind it is generated on this device in the next step and is never uploaded.",
    );
    expect(document.querySelector(".address-input .suffix")!.textContent).toBe("@" + mailDomain);
    expect(document.activeElement).toBe(field);
    expect(statusLine()).toBeNull();
    expect(continueButton().disabled).toBe(true);
  });

  it("offers a restore from recovery words whatever the field holds, asking the directory nothing", () => {
    const { type, onRestore, onClaim } = setup();
    type("ab");
    fireEvent.click(screen.getByRole("button", { name: "Restore from recovery words" }));
    expect(onRestore).toHaveBeenCalledTimes(1);
    expect(onClaim).not.toHaveBeenCalled();
    expect(exists).not.toHaveBeenCalled();
  });

  it("checks and claims the trimmed, lower-cased name while the field keeps what was typed", async () => {
    const { field, type, statusLine, continueButton, onClaim } = setup();
    type("  Bob ");
    expect(field.value).toBe("  Bob ");
    expect(statusLine()!.textContent).toBe("checking the key log…");
    expect(continueButton().disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(300);
    expect(requests.map((r) => r.address)).toEqual(["bob@" + mailDomain]);
    requests[0]!.resolve(false);
    await settle();
    expect(statusLine()!.textContent).toBe("available · not yet written to the key log");
    expect(statusLine()!.className).toBe("status-line");
    expect(continueButton().disabled).toBe(false);
    fireEvent.click(continueButton());
    expect(onClaim).toHaveBeenCalledWith("bob@" + mailDomain);
  });

  it.each([
    ["taken", (p: Pending) => p.resolve(true), "already claimed — pick another"],
    [
      "unreachable",
      (p: Pending) => p.reject(new Error("Load failed")),
      "couldn't reach the key directory — is directory-service running?",
    ],
  ])("shows %s in the error colour with Continue disabled", async (_, answer, text) => {
    const { type, statusLine, continueButton } = setup();
    type("carol");
    await vi.advanceTimersByTimeAsync(300);
    answer(requests[0]!);
    await settle();
    expect(statusLine()!.textContent).toBe(text);
    expect(statusLine()!.className).toBe("status-line err");
    expect(continueButton().disabled).toBe(true);
  });

  it.each(["ab", "a_b", "-ab", "ab-", "a".repeat(64)])(
    "hints at the rules for %j in the normal colour and asks nothing",
    async (name) => {
      const { type, statusLine, continueButton } = setup();
      type(name);
      await vi.advanceTimersByTimeAsync(1000);
      expect(statusLine()!.textContent).toBe("3+ characters, letters/numbers/./- only");
      expect(statusLine()!.className).toBe("status-line");
      expect(continueButton().disabled).toBe(true);
      expect(exists).not.toHaveBeenCalled();
    },
  );

  it.each(["a.b", "a..b", "a-b", "a".repeat(63)])("checks the valid name %j", async (name) => {
    const { type } = setup();
    type(name);
    await vi.advanceTimersByTimeAsync(300);
    expect(requests.map((r) => r.address)).toEqual([name + "@" + mailDomain]);
  });

  it("shows no status line for an all-space input", async () => {
    const { type, statusLine, continueButton } = setup();
    type("   ");
    await vi.advanceTimersByTimeAsync(1000);
    expect(statusLine()).toBeNull();
    expect(continueButton().disabled).toBe(true);
  });

  it("sends one request for a name typed quickly and never shows an earlier late answer", async () => {
    const { type, statusLine } = setup();
    type("ali");
    await vi.advanceTimersByTimeAsync(300);
    for (const prefix of ["alic", "alice"]) {
      type(prefix);
      await vi.advanceTimersByTimeAsync(100);
    }
    await vi.advanceTimersByTimeAsync(300);
    expect(requests.map((r) => r.address)).toEqual(["ali@" + mailDomain, "alice@" + mailDomain]);
    requests[0]!.resolve(true);
    await settle();
    expect(statusLine()!.textContent).toBe("checking the key log…");
    requests[1]!.resolve(false);
    await settle();
    expect(statusLine()!.textContent).toBe("available · not yet written to the key log");
  });

  it("keeps the known status and asks nothing when only the case or surrounding spaces change", async () => {
    const { type, statusLine, continueButton } = setup();
    type("dave");
    await vi.advanceTimersByTimeAsync(300);
    requests[0]!.resolve(false);
    await settle();
    type(" DaVe ");
    await vi.advanceTimersByTimeAsync(1000);
    expect(exists).toHaveBeenCalledTimes(1);
    expect(statusLine()!.textContent).toBe("available · not yet written to the key log");
    expect(continueButton().disabled).toBe(false);
  });

  it("disables Continue at once when the name changes after an available answer", async () => {
    const { type, statusLine, continueButton } = setup();
    type("erin");
    await vi.advanceTimersByTimeAsync(300);
    requests[0]!.resolve(false);
    await settle();
    type("erinx");
    expect(continueButton().disabled).toBe(true);
    expect(statusLine()!.textContent).toBe("checking the key log…");
  });
});
