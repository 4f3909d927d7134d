// "Connecting to Tor… N%" while a request of this screen waits for the shell's
// Tor client to bootstrap; nothing otherwise.
import { useEffect, useState } from "preact/hooks";
import { torWait } from "../core/torWait";
import { StatusLine } from "./StatusLine";

export function torStatusText(progress: number): string {
  return `Connecting to Tor… ${progress}%`;
}

export function TorStatusLine() {
  const [progress, setProgress] = useState<number | null>(null);
  useEffect(() => torWait.subscribe(setProgress), []);
  return progress === null ? null : <StatusLine>{torStatusText(progress)}</StatusLine>;
}
