// Holds the mailbox session's bundle and keeps its day keys up: once on
// opening the mailbox, and before every mail check through `keepUp`. A
// refusal by the directory stays on show until an upload is accepted; an
// upload that found no directory shows nothing and is simply tried again.
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { dayKeyUpkeep } from "../../core/dayKeys/dayKeyUpkeep";
import { uploadDayKeys } from "../../core/dayKeys/directoryDayKeys";
import type { KeyBundle } from "../../core/keys";
import type { VaultSealer } from "../../core/vault";

export interface SessionKeys {
  bundle: KeyBundle;
  keepUp(): Promise<KeyBundle>;
  // The directory's text of the last refused upload, or "".
  dayKeysRefusal: string;
}

export function useDayKeyUpkeep(address: string, opened: KeyBundle, sealer: VaultSealer): SessionKeys {
  const [bundle, setBundle] = useState(opened);
  const [dayKeysRefusal, setRefusal] = useState("");
  const left = useRef(false);
  const upkeep = useMemo(
    () =>
      dayKeyUpkeep(address, opened, sealer, uploadDayKeys, {
        bundleChanged: (next) => {
          if (!left.current) setBundle(next);
        },
        published: (publication) => {
          if (left.current || publication.outcome === "unreachable") return;
          setRefusal(publication.outcome === "refused" ? publication.error : "");
        },
      }),
    [address, opened, sealer],
  );

  useEffect(() => {
    left.current = false;
    void upkeep.keepUp(Date.now());
    return () => {
      left.current = true;
    };
  }, [upkeep]);

  const keepUp = useCallback(() => upkeep.keepUp(Date.now()), [upkeep]);
  return { bundle, keepUp, dayKeysRefusal };
}
