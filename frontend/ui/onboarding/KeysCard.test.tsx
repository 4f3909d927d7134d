import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fingerprint } from "../../core/bytes";
import { generateDayKeyIdentity } from "../../core/dayKeys/dayKeyIdentity";
import type { KeyBundle, NewIdentity } from "../../core/keys";
import { WORDS_RESTORE_TEXT } from "../WordsRestoreLead";
import { KeysCard } from "./KeysCard";

vi.mock("../../core/dayKeys/dayKeyIdentity", () => ({ generateDayKeyIdentity: vi.fn() }));
const generate = vi.mocked(generateDayKeyIdentity);

const bundle: KeyBundle = {
  signing: { secretKey: new Uint8Array(32), publicKey: Uint8Array.from({ length: 32 }, (_, i) => i) },
  ratchet: { secretKey: new Uint8Array(32), publicKey: Uint8Array.from({ length: 32 }, (_, i) => 255 - i) },
  ratchetEpoch: 0,
};
const identity: NewIdentity = { phrase: "twelve words", bundle };

afterEach(cleanup);

function deferredIdentity() {
  let resolve!: (identity: NewIdentity) => void;
  let reject!: (error: Error) => void;
  generate.mockReturnValueOnce(new Promise<NewIdentity>((ok, fail) => ((resolve = ok), (reject = fail))));
  return { resolve, reject };
}

const values = () => [...document.querySelectorAll(".key-row .fp")].map((fp) => [fp.className, fp.textContent]);
const continueButton = () => screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement;

describe("keys screen", () => {
  it("reads generating… with Continue disabled until the bundle exists, then shows both fingerprints", async () => {
    const pending = deferredIdentity();
    const onGenerated = vi.fn();
    render(<KeysCard onGenerated={onGenerated} />);
    expect(screen.getByRole("heading").textContent).toBe("Your keys were made here");
    expect([...document.querySelectorAll(".lead")].map((lead) => lead.textContent)).toEqual([
      "Generated on this machine, on this device. One signing key proves you wrote a message. One ratchet key opens " +
        "mail sent to you today and is replaced tomorrow. Only the public halves ever reach the directory.",
      WORDS_RESTORE_TEXT,
    ]);
    expect([...document.querySelectorAll(".key-row .label")].map((label) => label.textContent)).toEqual([
      "Signing keyEd25519",
      "Ratchet keyMLS / HPKE · epoch 0",
    ]);
    expect(values()).toEqual([
      ["fp mono pending", "generating…"],
      ["fp mono pending", "generating…"],
    ]);
    expect(continueButton().disabled).toBe(true);

    pending.resolve(identity);
    expect(await screen.findByText(fingerprint(bundle.signing.publicKey))).toBeTruthy();
    expect(values()).toEqual([
      ["fp mono", "0001 0203 0405 0607generated"],
      ["fp mono", "fffe fdfc fbfa f9f8generated"],
    ]);
    fireEvent.click(continueButton());
    expect(onGenerated).toHaveBeenCalledWith(identity);
    expect(generate).toHaveBeenCalledTimes(1);
  });

  it("keeps waiting when generation fails", async () => {
    deferredIdentity().reject(new Error("no randomness"));
    render(<KeysCard onGenerated={vi.fn()} />);
    await Promise.resolve();
    await new Promise((done) => setTimeout(done, 0));
    expect(values()[0]).toEqual(["fp mono pending", "generating…"]);
    expect(continueButton().disabled).toBe(true);
  });
});
