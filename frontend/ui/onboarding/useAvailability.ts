// Runs the availability check for the claim screen. The status is stored
// with the candidate it belongs to, so a status never shows for a candidate
// it was not checked for, not even for the one drawing before the new
// attempt starts (that drawing reads "idle").
import { useEffect, useRef, useState } from "preact/hooks";
import { addressExists } from "../../core/directory/client";
import { type AvailabilityCheck, type ClaimStatus, createAvailabilityCheck } from "./availabilityCheck";

interface KeyedStatus {
  candidate: string | null;
  status: ClaimStatus;
}

export function useAvailability(candidate: string | null): ClaimStatus {
  const [keyed, setKeyed] = useState<KeyedStatus>({ candidate: null, status: "idle" });
  const check = useRef<AvailabilityCheck | null>(null);

  useEffect(() => {
    const created = createAvailabilityCheck(
      (address) => addressExists(address),
      (checked, status) => setKeyed({ candidate: checked, status }),
    );
    check.current = created;
    return () => created.dispose();
  }, []);

  useEffect(() => {
    check.current?.update(candidate);
  }, [candidate]);

  return keyed.candidate === candidate ? keyed.status : "idle";
}
