// Binds the compose reducer to sends. The mailbox holds it, so a send carries
// on across tab switches and its outcome waits for the compose tab; only a
// send that outlives the mailbox itself reports nowhere. The record of seen
// day-key generations is opened once for the session, at its first use.
import { useCallback, useEffect, useMemo, useReducer, useRef } from "preact/hooks";
import type { SeenGenerations } from "../../core/dayKeys/recipientDayKey";
import { openSeenGenerations } from "../../core/dayKeys/sealedGenerations";
import type { KeyBundle } from "../../core/keys";
import { failureText } from "../failureText";
import type { TrustSession } from "../../core/directory/trust";
import { canSend, composeReducer, type ComposeState, initialComposeState } from "./composeReducer";
import { sendMessage } from "./sendMessage";

export interface ComposeActions {
  editRecipient(text: string): void;
  editSubject(text: string): void;
  editBody(text: string): void;
  send(): void;
}

export function useCompose(address: string, bundle: KeyBundle, trust: TrustSession): [ComposeState, ComposeActions] {
  const [state, dispatch] = useReducer(composeReducer, initialComposeState);
  const cancelled = useRef(false);
  // Presses can come faster than redraws; the disabled button alone would not stop a second send.
  const sending = useRef(false);
  // Keyed by the signing key, which the day's upkeep leaves as it is.
  const seenGenerations = useMemo(() => openedOnce(() => openSeenGenerations(address, bundle)), [address, bundle.signing]);

  useEffect(
    () => () => {
      cancelled.current = true;
    },
    [],
  );

  const send = useCallback(() => {
    if (sending.current || !canSend(state)) return;
    sending.current = true;
    const report: typeof dispatch = (event) => {
      if (!cancelled.current) dispatch(event);
    };
    // Addresses are claimed in lower case; what the user typed is matched the same way.
    const recipient = state.recipient.trim().toLowerCase();
    report({ type: "sendStarted" });
    sendMessage(address, bundle, { recipient, subject: state.subject, body: state.body }, {
      proofVerified: (fingerprint) => report({ type: "proofVerified", fingerprint }),
      sealing: () => report({ type: "sealing" }),
      solvingPow: () => report({ type: "solvingPow" }),
    }, trust, seenGenerations)
      .then(
        () => report({ type: "sent", to: recipient }),
        (failure: unknown) => report({ type: "failed", errorText: failureText(failure) }),
      )
      .finally(() => {
        sending.current = false;
      });
  }, [address, bundle, state, trust, seenGenerations]);

  const editRecipient = useCallback((text: string) => dispatch({ type: "recipientEdited", text }), []);
  const editSubject = useCallback((text: string) => dispatch({ type: "subjectEdited", text }), []);
  const editBody = useCallback((text: string) => dispatch({ type: "bodyEdited", text }), []);

  return [state, { editRecipient, editSubject, editBody, send }];
}

// Opens on the first call and hands every later call the same record; an
// opening that failed is tried again by the next call.
function openedOnce(open: () => Promise<SeenGenerations>): () => Promise<SeenGenerations> {
  let opened: Promise<SeenGenerations> | null = null;
  return () => {
    opened ??= open().catch((failure: unknown) => {
      opened = null;
      throw failure;
    });
    return opened;
  };
}
