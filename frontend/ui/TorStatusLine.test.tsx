// The Tor line through the real request path: onionAwareFetch inside a shell
// whose Tor client is still bootstrapping, as the shell's tor_status says.
import { act, cleanup, render, screen } from "@testing-library/preact";
import { afterAll, beforeAll, expect, it, vi } from "vitest";
import { onionAwareFetch } from "../core/fetch";
import { enterShell, leaveShell } from "../core/testing/shellBridge";
import { TOR_STATUS_POLL_MS } from "../core/torWait";
import { TorStatusLine } from "./TorStatusLine";

beforeAll(() => vi.useFakeTimers());
afterAll(() => {
  cleanup();
  leaveShell();
  vi.useRealTimers();
});

const RELAY = "http://abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrstuv.onion/v1/relay/challenge";

it("shows the bootstrap's percentage while a request waits for Tor, and nothing once Tor is ready", async () => {
  let torStatus: unknown = { progress: 5, ready: false };
  const answers: Array<{ resolve: (value: unknown) => void; reject: (error: unknown) => void }> = [];
  const invoke = enterShell(async () => torStatus);
  invoke.mockImplementation((command) =>
    command === "tor_status"
      ? Promise.resolve(torStatus)
      : new Promise((resolve, reject) => answers.push({ resolve, reject })),
  );
  const line = () => screen.queryByRole("status")?.textContent ?? null;
  const pass = (ms: number) =>
    act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });

  render(<TorStatusLine />);
  expect(line()).toBeNull();

  // A request that fails while Tor is still on its way takes the line with it.
  const first = onionAwareFetch(RELAY).catch((error: unknown) => error);
  await pass(0);
  expect(line()).toBeNull();
  await pass(TOR_STATUS_POLL_MS);
  expect(line()).toBe("Connecting to Tor… 5%");
  torStatus = { progress: 45, ready: false };
  await pass(TOR_STATUS_POLL_MS);
  expect(line()).toBe("Connecting to Tor… 45%");
  answers[0].reject("Tor bootstrap failed: bootstrap stalled at 45 %");
  expect(await first).toBe("Tor bootstrap failed: bootstrap stalled at 45 %");
  await pass(0);
  expect(line()).toBeNull();

  // The next request shows the line again until the shell says Tor is ready.
  const second = onionAwareFetch(RELAY);
  await pass(0);
  expect(line()).toBe("Connecting to Tor… 45%");
  torStatus = { progress: 100, ready: true };
  await pass(TOR_STATUS_POLL_MS);
  expect(line()).toBeNull();
  answers[1].resolve({ status: 200, body: "{}" });
  expect((await second).status).toBe(200);

  // Once ready, requests go without asking again.
  const asked = invoke.mock.calls.filter(([command]) => command === "tor_status").length;
  const third = onionAwareFetch(RELAY);
  await pass(TOR_STATUS_POLL_MS * 3);
  expect(line()).toBeNull();
  answers[2].resolve({ status: 200, body: "{}" });
  await third;
  expect(invoke.mock.calls.filter(([command]) => command === "tor_status").length).toBe(asked);
});
