// Binds the inbox reducer to mail checks. One check at a time; a check that
// outlives the card carries on, but its outcome is dropped.
import { useCallback, useEffect, useReducer, useRef } from "preact/hooks";
import type { KeyBundle } from "../../core/keys";
import { failureText } from "../failureText";
import type { TrustSession } from "../mailbox/directoryTrust";
import { checkMail, coreMailServices, type InboxItem } from "./checkMail";
import { inboxReducer, initialInboxState, type InboxState } from "./inboxReducer";

export interface InboxActions {
  check(): void;
  open(item: InboxItem): void;
  back(): void;
}

export function useInbox(bundle: KeyBundle, address: string, trust: TrustSession): [InboxState, InboxActions] {
  const [state, dispatch] = useReducer(inboxReducer, initialInboxState);
  const cancelled = useRef(false);
  const running = useRef(false);

  useEffect(
    () => () => {
      cancelled.current = true;
    },
    [],
  );

  const check = useCallback(() => {
    if (running.current) return;
    running.current = true;
    dispatch({ type: "checkStarted" });
    checkMail(bundle, address, coreMailServices(trust)).then(
      (batch) => {
        running.current = false;
        if (!cancelled.current) dispatch({ type: "checkSucceeded", batch, at: Date.now() });
      },
      (failure: unknown) => {
        running.current = false;
        if (!cancelled.current) dispatch({ type: "checkFailed", errorText: failureText(failure) });
      },
    );
  }, [bundle, address, trust]);

  const open = useCallback((item: InboxItem) => dispatch({ type: "opened", item }), []);
  const back = useCallback(() => dispatch({ type: "back" }), []);

  return [state, { check, open, back }];
}
