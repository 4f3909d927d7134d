// The shell's page contract, played by a test: the in-shell flag and a
// command bridge that records each call and answers as told.
import { type Mock, vi } from "vitest";

export type BridgeInvoke = Mock<(command: string, args: Record<string, unknown>) => Promise<unknown>>;

export function enterShell(answer: () => Promise<unknown>): BridgeInvoke {
  const invoke: BridgeInvoke = vi.fn((_command: string, _args: Record<string, unknown>) => answer());
  globalThis.__HUSHBOX_IN_SHELL__ = true;
  globalThis.__HUSHBOX_BRIDGE__ = { invoke };
  return invoke;
}

export function leaveShell(): void {
  delete (globalThis as { __HUSHBOX_IN_SHELL__?: unknown }).__HUSHBOX_IN_SHELL__;
  delete (globalThis as { __HUSHBOX_BRIDGE__?: unknown }).__HUSHBOX_BRIDGE__;
}
