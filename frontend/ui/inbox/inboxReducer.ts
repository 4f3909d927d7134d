// The inbox card's state. The list is always what the device's mail store
// held last: on entry, after each check and after each deletion. A check's
// outcome is applied whatever is shown then; the opened message is held by
// identity, so new rows in front of it never change what the detail view shows.
import type { InboxItem } from "./checkMail";

export interface InboxState {
  items: InboxItem[];
  checking: boolean;
  errorText: string;
  lastChecked: number | null;
  selected: InboxItem | null;
}

export type InboxEvent =
  | { type: "listed"; items: InboxItem[] }
  | { type: "checkStarted" }
  | { type: "checkSucceeded"; items: InboxItem[]; at: number }
  | { type: "checkFailed"; errorText: string }
  | { type: "storeFailed"; errorText: string }
  | { type: "opened"; item: InboxItem }
  | { type: "back" }
  | { type: "read"; item: InboxItem }
  | { type: "deleted"; digest: string };

export const initialInboxState: InboxState = {
  items: [],
  checking: false,
  errorText: "",
  lastChecked: null,
  selected: null,
};

export function inboxReducer(state: InboxState, event: InboxEvent): InboxState {
  switch (event.type) {
    case "listed":
      return { ...state, items: event.items };
    case "checkStarted":
      return { ...state, checking: true, errorText: "" };
    case "checkSucceeded":
      return { ...state, checking: false, items: event.items, lastChecked: event.at };
    case "checkFailed":
      return { ...state, checking: false, errorText: event.errorText };
    // The error line belongs to the list, so a failure in the detail view goes back to it.
    case "storeFailed":
      return { ...state, errorText: event.errorText, selected: null };
    case "opened":
      return { ...state, selected: event.item };
    case "back":
      return { ...state, selected: null };
    // Kept read in the store by now: the row and, if it is open, the message take the kept copy.
    case "read":
      return {
        ...state,
        items: state.items.map((item) => (item.digest === event.item.digest ? event.item : item)),
        selected: state.selected?.digest === event.item.digest ? event.item : state.selected,
      };
    case "deleted":
      return {
        ...state,
        items: state.items.filter((item) => item.digest !== event.digest),
        selected: state.selected?.digest === event.digest ? null : state.selected,
      };
  }
}
