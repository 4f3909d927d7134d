// Binds the inbox reducer to the device's mail store and to mail checks. The
// store is keyed by the signing key, which no day's upkeep changes. Each check
// first asks the mailbox for the day's keys, then polls with them. The
// store is the list's source: it is shown on entry, a check keeps each
// page it received there before the relay deletes it, then shows the store
// again. One check at a time: asking while one runs is answered by it. Mail
// is kept unread; opening it keeps the time it was read.
import { useCallback, useEffect, useMemo, useReducer, useRef } from "preact/hooks";
import type { KeyBundle } from "../../core/keys";
import { type MailStore, openMailStore } from "../../core/mailStore";
import { failureText } from "../failureText";
import type { TrustSession } from "../../core/directory/trust";
import { checkMail, coreMailServices, type InboxItem, type MailKeeper } from "./checkMail";
import { type InboxEvent, inboxReducer, initialInboxState, type InboxState } from "./inboxReducer";
import { isUnread, markedRead, markedUnread } from "./readState";

// A failed check is on the inbox's error line already; its caller only decides when to try again.
export type MailCheckOutcome = { ok: true; newItems: InboxItem[] } | { ok: false };

export interface InboxActions {
  check(): Promise<MailCheckOutcome>;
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
  const running = useRef<Promise<MailCheckOutcome> | null>(null);
  const store = useMemo(() => openMailStore<InboxItem>(address, bundle), [address, bundle.signing]);
  const storeSteps = useRef<Promise<unknown>>(Promise.resolve());
  const apply = useCallback((event: InboxEvent) => {
    if (!cancelled.current) dispatch(event);
  }, []);
  const failed = (type: "checkFailed" | "storeFailed") => (failure: unknown) => apply({ type, errorText: failureText(failure) });
  // Store work runs one step after another, each drawing what it read before
  // the next begins: a listing never lands after a later change.
  const inOrder = <Value>(step: (mail: MailStore<InboxItem>) => Promise<Value>): Promise<Value> => {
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

  const check = useCallback((): Promise<MailCheckOutcome> => {
    if (running.current) return running.current;
    dispatch({ type: "checkStarted" });
    const newItems: InboxItem[] = [];
    const keeper: MailKeeper = {
      kept: (digests) => store.then((mail) => mail.kept(digests)),
      keep: (items, standIn) =>
        inOrder(async (mail) => newItems.push(...(await mail.addMany(items.map(markedUnread), (item) => markedUnread(standIn(item)))))),
    };
    const outcome = keysForCheck()
      .then((today) => checkMail(today, address, coreMailServices(trust), keeper))
      .then(() => inOrder(async (mail) => apply({ type: "checkSucceeded", items: await mail.list(), at: Date.now() })))
      .then(
        (): MailCheckOutcome => ({ ok: true, newItems }),
        (failure: unknown): MailCheckOutcome => {
          failed("checkFailed")(failure);
          return { ok: false };
        },
      )
      .finally(() => {
        running.current = null;
      });
    running.current = outcome;
    return outcome;
  }, [keysForCheck, address, trust, store]);

  const open = useCallback(
    (item: InboxItem) => {
      dispatch({ type: "opened", item });
      if (!isUnread(item)) return;
      const read = markedRead(item, Date.now());
      inOrder(async (mail) => {
        await mail.replace(read);
        apply({ type: "read", item: read });
      }).catch(failed("storeFailed"));
    },
    [store],
  );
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
