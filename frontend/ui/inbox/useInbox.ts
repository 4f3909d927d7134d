// Binds the inbox reducer to the device's mail store and to mail checks. The
// store is the list's source: the card shows it on entry, a check adds what
// it received and shows the store again. One check at a time; a check that
// outlives the card still stores its mail, but its outcome is not drawn.
import { useCallback, useEffect, useMemo, useReducer, useRef } from "preact/hooks";
import type { KeyBundle } from "../../core/keys";
import { openMailStore } from "../../core/mailStore";
import { failureText } from "../failureText";
import type { TrustSession } from "../mailbox/directoryTrust";
import { checkMail, coreMailServices, type InboxItem } from "./checkMail";
import { type InboxEvent, inboxReducer, initialInboxState, type InboxState } from "./inboxReducer";

export interface InboxActions {
  check(): void;
  open(item: InboxItem): void;
  back(): void;
  remove(item: InboxItem): void;
}

export function useInbox(address: string, bundle: KeyBundle, trust: TrustSession): [InboxState, InboxActions] {
  const [state, dispatch] = useReducer(inboxReducer, initialInboxState);
  const cancelled = useRef(false);
  const running = useRef(false);
  const store = useMemo(() => openMailStore<InboxItem>(address, bundle), [address, bundle]);
  const entryListing = useRef<Promise<void>>(Promise.resolve());
  const apply = useCallback((event: InboxEvent) => {
    if (!cancelled.current) dispatch(event);
  }, []);
  const failed = (type: "checkFailed" | "storeFailed") => (failure: unknown) => apply({ type, errorText: failureText(failure) });

  useEffect(
    () => () => {
      cancelled.current = true;
    },
    [],
  );

  useEffect(() => {
    entryListing.current = store.then((mail) => mail.list()).then((items) => apply({ type: "listed", items }), failed("storeFailed"));
  }, [store]);

  const check = useCallback(() => {
    if (running.current) return;
    running.current = true;
    dispatch({ type: "checkStarted" });
    const receive = async () => {
      const batch = await checkMail(bundle, coreMailServices(trust));
      const mail = await store;
      // The entry's listing must not land after this check's.
      await entryListing.current;
      await mail.addMany(batch);
      return mail.list();
    };
    receive()
      .finally(() => {
        running.current = false;
      })
      .then((items) => apply({ type: "checkSucceeded", items, at: Date.now() }), failed("checkFailed"));
  }, [bundle, trust, store]);

  const open = useCallback((item: InboxItem) => dispatch({ type: "opened", item }), []);
  const back = useCallback(() => dispatch({ type: "back" }), []);
  const remove = useCallback(
    (item: InboxItem) => {
      store
        .then((mail) => mail.delete(item.digest))
        .then(() => apply({ type: "deleted", digest: item.digest }), failed("storeFailed"));
    },
    [store],
  );

  return [state, { check, open, back, remove }];
}
