import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { utcDay } from "../../core/dayKeys/dayKey";
import { generateDayKeyIdentity } from "../../core/dayKeys/dayKeyIdentity";
import { signedDayKeys } from "../../core/dayKeys/dayKeyRing";
import { uploadDayKeys } from "../../core/dayKeys/directoryDayKeys";
import { registerKeys } from "../../core/directory/registration";
import type { KeyBundle } from "../../core/keys";
import type { CheckedDirectoryEntry } from "../../core/directory/wire";
import { failureText } from "../failureText";
import { AWAITING_WITNESS_TEXT, CONTINUE_ANYWAY_TEXT, PublishCard } from "./PublishCard";
import { localTreeHeadPins } from "../../core/directory/pins";

vi.mock("../../core/directory/registration", () => ({ registerKeys: vi.fn() }));
vi.mock("../../core/dayKeys/directoryDayKeys", () => ({ uploadDayKeys: vi.fn() }));
const register = vi.mocked(registerKeys);
const upload = vi.mocked(uploadDayKeys);

const bundle: KeyBundle = {
  signing: { secretKey: new Uint8Array(32), publicKey: new Uint8Array(32).fill(0xab) },
  ratchet: { secretKey: new Uint8Array(32), publicKey: new Uint8Array(32).fill(0x0c) },
  ratchetEpoch: 0,
};
const pins = localTreeHeadPins("gina@hushbox.test");

beforeEach(() => {
  register.mockReset();
  upload.mockReset();
});
afterEach(cleanup);

function show(shown: KeyBundle = bundle) {
  const onDone = vi.fn();
  render(<PublishCard address="gina@hushbox.test" bundle={shown} pins={pins} onDone={onDone} />);
  return onDone;
}

describe("publishing screen", () => {
  it("registers the public keys once and reports done on success", async () => {
    register.mockResolvedValue({} as CheckedDirectoryEntry);
    const onDone = show();
    expect(screen.getByRole("heading").textContent).toBe("Writing to the key log");
    expect(document.querySelector(".status-line")!.textContent).toBe("publishing…");
    await vi.waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    expect(register.mock.calls).toEqual([["gina@hushbox.test", bundle, { pins, onAwaitingWitness: expect.any(Function) }]]);
  });

  it("waits for the witness while the directory awaits its cosignature, then reports done once confirmed", async () => {
    let confirm: (entry: CheckedDirectoryEntry) => void = () => undefined;
    register.mockImplementation(async (_address, _bundle, options) => {
      options?.onAwaitingWitness?.();
      return new Promise((done) => (confirm = done));
    });
    const onDone = show();
    await screen.findByText(AWAITING_WITNESS_TEXT);
    expect(document.querySelector(".status-line")!.textContent).toBe("waiting for the witness");
    expect(screen.queryByRole("button", { name: "Try again" })).toBeNull();
    expect(onDone).not.toHaveBeenCalled();
    confirm({} as CheckedDirectoryEntry);
    await vi.waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
  });

  it("shows a failure's text and tries again on request, until the keys are published", async () => {
    vi.stubGlobal("__HUSHBOX_DEV_CONTROLS__", false);
    register.mockRejectedValueOnce(new Error('registration failed: 409 {"error":"taken"}'));
    register.mockResolvedValueOnce({} as CheckedDirectoryEntry);
    const onDone = show();
    const line = await screen.findByText('registration failed: 409 {"error":"taken"}');
    expect(line.className).toBe("status-line err");
    expect(onDone).not.toHaveBeenCalled();
    // The product has no way past a failed publication but trying again.
    expect(screen.queryByRole("button", { name: CONTINUE_ANYWAY_TEXT })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(document.querySelector(".status-line")!.textContent).toBe("publishing…");
    await vi.waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    expect(register.mock.calls).toEqual([
      ["gina@hushbox.test", bundle, { pins, onAwaitingWitness: expect.any(Function) }],
      ["gina@hushbox.test", bundle, { pins, onAwaitingWitness: expect.any(Function) }],
    ]);
    vi.unstubAllGlobals();
  });

  it("uploads a day-key identity's month once registered, shows a refusal with its retry, and retries the upload alone", async () => {
    vi.stubGlobal("__HUSHBOX_DEV_CONTROLS__", false);
    const { bundle: daily } = await generateDayKeyIdentity(Date.now());
    const refusal = "day already published with another key";
    register.mockResolvedValue({} as CheckedDirectoryEntry);
    upload.mockResolvedValueOnce({ ok: false, status: 409, error: refusal }).mockResolvedValueOnce({ ok: true });
    const onDone = show(daily);
    const line = await screen.findByText(refusal);
    expect(line.className).toBe("status-line err");
    expect(onDone).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await vi.waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    expect(register).toHaveBeenCalledTimes(1);
    // The month from the day of the upload, whatever day the test ran into.
    const uploadDay = upload.mock.calls[0]![1][0]!.day;
    expect([utcDay(Date.now() - 60_000), utcDay(Date.now())]).toContain(uploadDay);
    const month = signedDayKeys(daily, "gina@hushbox.test", uploadDay);
    expect(upload.mock.calls).toEqual([
      ["gina@hushbox.test", month],
      ["gina@hushbox.test", month],
    ]);
    vi.unstubAllGlobals();
  });

  it("offers the development builds a way on without an entry, which reports done", async () => {
    register.mockRejectedValue(new Error("registration failed: 503 {}"));
    const onDone = show();
    fireEvent.click(await screen.findByRole("button", { name: CONTINUE_ANYWAY_TEXT }));
    expect(CONTINUE_ANYWAY_TEXT).toBe("Continue anyway (dev only — key won't be discoverable by others)");
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(register).toHaveBeenCalledTimes(1);
  });

  it("drops the outcome once the screen was left", async () => {
    let finish!: () => void;
    register.mockReturnValue(new Promise((done) => (finish = () => done({} as CheckedDirectoryEntry))));
    const onDone = show();
    cleanup();
    finish();
    await new Promise((done) => setTimeout(done, 0));
    expect(onDone).not.toHaveBeenCalled();
  });

  it.each<[unknown, string]>([
    [new TypeError("Load failed"), "Load failed"],
    ["plain text failure", "plain text failure"],
    [new Error(""), "Error"],
    [{ message: 42 }, "[object Object]"],
  ])("names the failure %o as %j", (failure, text) => {
    expect(failureText(failure)).toBe(text);
  });
});
