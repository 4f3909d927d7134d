// Binds the inbox reducer to the device's mail store and to mail checks. The
// store is keyed by the signing key, which no day's upkeep changes. Each check
// first asks the mailbox for the day's keys, then polls with them. The
// store is the list's source: the card shows it on entry, a check keeps each
// page it received there before the relay deletes it, then shows the store
// again. One check at a time; a check that outlives the card still stores its
// mail, but its outcome is not drawn.
import { useCallback, useEffect, useMemo, useReducer, useRef } from "preact/hooks";
import type { KeyBundle } from "../../core/keys";
import { type MailStore, openMailStore } from "../../core/mailStore";
import { failureText } from "../failureText";
import type { TrustSession } from "../../core/directory/trust";
import { checkMail, coreMailServices, type InboxItem, type MailKeeper } from "./checkMail";
import { type InboxEvent, inboxReducer, initialInboxState, type InboxState } from "./inboxReducer";

export interface InboxActions {
  check(): void;
  open(item: InboxItem): void;
  back(): void;
  remove(item: InboxItem): void;
}

export function useInbox(
  address: string,
  bundle: KeyBundle,
  trust: TrustSession,
  keysForCheck: () => Promise<KeyBundle>,
): [InboxState, InboxActions] {
  const [state, dispatch] = useReducer(inboxReducer, initialInboxState);
  const cancelled = useRef(false);
  const running = useRef(false);
  const store = useMemo(() => openMailStore<InboxItem>(address, bundle), [address, bundle.signing]);
  const storeSteps = useRef<Promise<unknown>>(Promise.resolve());
  const apply = useCallback((event: InboxEvent) => {
    if (!cancelled.current) dispatch(event);
  }, []);
  const failed = (type: "checkFailed" | "storeFailed") => (failure: unknown) => apply({ type, errorText: failureText(failure) });
  // Store work runs one step after another, each drawing what it read before
  // the next begins: a listing never lands after a later change.
  const inOrder = (step: (mail: MailStore<InboxItem>) => Promise<void>): Promise<void> => {
    const done = storeSteps.current.then(() => store).then(step);
    storeSteps.current = done.catch(() => undefined);
    return done;
  };

  useEffect(
    () => () => {
      cancelled.current = true;
    },
    [],
  );

  useEffect(() => {
    inOrder(async (mail) => apply({ type: "listed", items: await mail.list() })).catch(failed("storeFailed"));
  }, [store]);

  const check = useCallback(() => {
    if (running.current) return;
    running.current = true;
    dispatch({ type: "checkStarted" });
    const keeper: MailKeeper = {
      kept: (digests) => store.then((mail) => mail.kept(digests)),
      keep: (items, standIn) => inOrder((mail) => mail.addMany(items, standIn)),
    };
    keysForCheck()
      .then((today) => checkMail(today, address, coreMailServices(trust), keeper))
      .then(() => inOrder(async (mail) => apply({ type: "checkSucceeded", items: await mail.list(), at: Date.now() })))
      .catch(failed("checkFailed"))
      .finally(() => {
        running.current = false;
      });
  }, [keysForCheck, address, trust, store]);

  const open = useCallback((item: InboxItem) => dispatch({ type: "opened", item }), []);
  const back = useCallback(() => dispatch({ type: "back" }), []);
  const remove = useCallback(
    (item: InboxItem) => {
      inOrder(async (mail) => {
        await mail.delete(item.digest);
        apply({ type: "deleted", digest: item.digest });
      }).catch(failed("storeFailed"));
    },
    [store],
  );

  return [state, { check, open, back, remove }];
}
