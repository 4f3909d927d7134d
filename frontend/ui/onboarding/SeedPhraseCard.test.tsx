import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, expect, it, vi } from "vitest";
import { randomBytes } from "../../core/random";
import { WORDS_RESTORE_TEXT } from "../WordsRestoreLead";
import { SeedPhraseCard } from "./SeedPhraseCard";

vi.mock("../../core/random", () => ({ randomBytes: vi.fn() }));
const words = "one two three four five six seven eight nine ten eleven twelve".split(" ");

afterEach(() => {
  cleanup();
  vi.mocked(randomBytes).mockReset();
});

const field = (name: string) => screen.getByRole("textbox", { name }) as HTMLInputElement;
const answer = (name: string, text: string) => fireEvent.input(field(name), { target: { value: text } });

it("numbers the twelve words in order and goes on only while the box is ticked", () => {
  const onConfirmed = vi.fn();
  render(<SeedPhraseCard phrase={words.join(" ")} onConfirmed={onConfirmed} />);
  expect(screen.getByRole("heading").textContent).toBe("Twelve words");
  expect([...document.querySelectorAll(".lead")].map((lead) => lead.textContent)).toEqual([
    "That is the whole safety net. Write them down and keep them dry. Lose the phrase and the mail will die. No " +
      "reset link, no helpdesk key. What you can't recall, no one can see.",
    WORDS_RESTORE_TEXT,
  ]);
  const cells = [...document.querySelectorAll(".seed-grid > .seed-word")];
  expect(cells.map((cell) => [cell.querySelector(".n")!.textContent, cell.lastElementChild!.textContent])).toEqual(
    words.map((word, i) => [String(i + 1), word]),
  );

  const seal = screen.getByRole("button", { name: "Seal my keys" }) as HTMLButtonElement;
  const box = screen.getByRole("checkbox") as HTMLInputElement;
  expect(box.checked).toBe(false);
  expect(seal.disabled).toBe(true);

  fireEvent.click(screen.getByText("I've written these down somewhere durable and offline."));
  expect(box.checked).toBe(true);
  expect(seal.disabled).toBe(false);
  fireEvent.click(box);
  expect(seal.disabled).toBe(true);
  fireEvent.click(box);

  vi.mocked(randomBytes).mockReturnValueOnce(Uint8Array.of(1, 6, 11));
  fireEvent.click(seal);
  expect(onConfirmed).not.toHaveBeenCalled();
  expect(screen.getByRole("heading").textContent).toBe("Check three words");
});

it("seals only once the three words asked for match, and names the wrong positions", () => {
  const onConfirmed = vi.fn();
  render(<SeedPhraseCard phrase={words.join(" ")} onConfirmed={onConfirmed} />);
  fireEvent.click(screen.getByRole("checkbox"));
  vi.mocked(randomBytes).mockReturnValueOnce(Uint8Array.of(11, 1, 6));
  fireEvent.click(screen.getByRole("button", { name: "Seal my keys" }));
  expect(screen.getAllByRole("textbox").map((box) => box.getAttribute("aria-label"))).toEqual(["Word 2", "Word 7", "Word 12"]);
  expect(document.activeElement).toBe(field("Word 2"));

  answer("Word 2", "two");
  answer("Word 7", "eight");
  const check = screen.getByRole("button", { name: "Check and seal" });
  fireEvent.click(check);
  expect(screen.getByRole("alert").textContent).toBe("words 7 and 12 are wrong");
  expect(onConfirmed).not.toHaveBeenCalled();

  answer("Word 7", "Seven ");
  answer("Word 12", "twelve");
  // Enter in a field checks as the button does.
  fireEvent.submit(field("Word 12").form!);
  expect(onConfirmed.mock.calls).toEqual([[words.join(" ")]]);
  expect(screen.queryByRole("alert")).toBeNull();
  fireEvent.click(check);
  expect(onConfirmed.mock.calls).toEqual([[words.join(" ")], [words.join(" ")]]);
});

it("shows the words again, and asks for newly drawn positions the next time", () => {
  render(<SeedPhraseCard phrase={words.join(" ")} onConfirmed={vi.fn()} />);
  fireEvent.click(screen.getByRole("checkbox"));
  vi.mocked(randomBytes).mockReturnValueOnce(Uint8Array.of(0, 1, 2)).mockReturnValueOnce(Uint8Array.of(3, 4, 5));
  fireEvent.click(screen.getByRole("button", { name: "Seal my keys" }));
  fireEvent.click(screen.getByRole("button", { name: "Show the words again" }));
  expect(screen.getByRole("heading").textContent).toBe("Twelve words");
  expect((screen.getByRole("checkbox") as HTMLInputElement).checked).toBe(true);
  fireEvent.click(screen.getByRole("button", { name: "Seal my keys" }));
  expect(screen.getAllByRole("textbox").map((box) => box.getAttribute("aria-label"))).toEqual(["Word 4", "Word 5", "Word 6"]);
});
