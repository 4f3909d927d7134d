import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, expect, it, vi } from "vitest";
import { SeedPhraseCard } from "./SeedPhraseCard";

const words = "one two three four five six seven eight nine ten eleven twelve".split(" ");

afterEach(cleanup);

it("numbers the twelve words in order and seals only while the box is ticked", () => {
  const onConfirmed = vi.fn();
  render(<SeedPhraseCard phrase={words.join(" ")} onConfirmed={onConfirmed} />);
  expect(screen.getByRole("heading").textContent).toBe("Twelve words");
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

  fireEvent.click(seal);
  fireEvent.click(seal);
  expect(onConfirmed.mock.calls).toEqual([[words.join(" ")], [words.join(" ")]]);
});
