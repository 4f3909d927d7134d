import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { UnlockCard, type UnlockCardProps } from "./UnlockCard";

afterEach(cleanup);

const WORDS = "legal winner thank year wave sausage worth useful legal winner thank yellow";

function draw(props: Partial<UnlockCardProps> = {}) {
  const handlers = { onPhraseChange: vi.fn(), onUnlock: vi.fn(), onStartOver: vi.fn() };
  const view = render(<UnlockCard phrase={WORDS} failed={false} unlocking={false} {...handlers} {...props} />);
  return { ...handlers, rerender: (more: Partial<UnlockCardProps>) => view.rerender(<UnlockCard phrase={WORDS} failed={false} unlocking={false} {...handlers} {...more} />) };
}

const field = () => screen.getByLabelText("Seed phrase") as HTMLInputElement;
const primary = () => document.querySelector("button.primary") as HTMLButtonElement;

describe("the seed phrase field", () => {
  it("is masked until shown, and the control says what it will do", () => {
    draw();
    expect(field().type).toBe("password");
    expect(field().value).toBe(WORDS);
    const toggle = screen.getByRole("button", { name: "Show seed phrase" });
    expect(toggle.textContent).toBe("Show");
    expect(toggle.getAttribute("aria-controls")).toBe(field().id);

    fireEvent.click(toggle);
    expect(field().type).toBe("text");
    expect(screen.getByRole("button", { name: "Hide seed phrase" }).textContent).toBe("Hide");
    expect(screen.queryByRole("button", { name: "Show seed phrase" })).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Hide seed phrase" }));
    expect(field().type).toBe("password");
    expect(field().value).toBe(WORDS);
  });

  it("keeps the focus in the field when the control is clicked", () => {
    draw();
    expect(document.activeElement).toBe(field());
    const toggle = screen.getByRole("button", { name: "Show seed phrase" });
    expect(fireEvent.mouseDown(toggle)).toBe(false);
    fireEvent.click(toggle);
    expect(document.activeElement).toBe(field());
  });

  it("hands every edit to the flow", () => {
    const { onPhraseChange } = draw({ phrase: "" });
    fireEvent.input(field(), { target: { value: "legal winner" } });
    expect(onPhraseChange).toHaveBeenLastCalledWith("legal winner");
  });

  it.each<[string, KeyboardEventInit, number]>([
    ["Enter", { key: "Enter" }, 1],
    ["Enter that ends a composition", { key: "Enter", isComposing: true }, 0],
    ["a letter", { key: "a" }, 0],
    ["Tab", { key: "Tab" }, 0],
  ])("unlocks on %s: %i time(s)", (_, key, times) => {
    const { onUnlock } = draw();
    fireEvent.keyDown(field(), key);
    expect(onUnlock).toHaveBeenCalledTimes(times);
  });
});

describe("the unlock button", () => {
  it("says Unlocking… and is disabled while the key is derived, then offers Unlock again", () => {
    const { onUnlock, rerender } = draw();
    fireEvent.click(primary());
    expect(onUnlock).toHaveBeenCalledTimes(1);
    rerender({ unlocking: true });
    expect(primary().textContent).toBe("Unlocking…");
    expect(primary().disabled).toBe(true);
    rerender({ unlocking: false, failed: true });
    expect(primary().textContent).toBe("Unlock");
    expect(primary().disabled).toBe(false);
  });

  it("leaves the words of a wrong phrase in the field under the failure line", () => {
    const { rerender } = draw({ unlocking: true });
    rerender({ unlocking: false, failed: true });
    expect(screen.getByRole("alert").textContent).toBe("wrong seed phrase, or vault is corrupt");
    expect(field().value).toBe(WORDS);
  });
});
