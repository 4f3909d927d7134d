// The inbox card's state. A check's outcome is applied whatever is shown
// then; the opened message is held by identity, so new rows in front of it
// never change what the detail view shows.
import type { InboxItem } from "./checkMail";

export interface InboxState {
  items: InboxItem[];
  checking: boolean;
  errorText: string;
  lastChecked: number | null;
  selected: InboxItem | null;
}

export type InboxEvent =
  | { type: "checkStarted" }
  | { type: "checkSucceeded"; batch: InboxItem[]; at: number }
  | { type: "checkFailed"; errorText: string }
  | { type: "opened"; item: InboxItem }
  | { type: "back" };

export const initialInboxState: InboxState = {
  items: [],
  checking: false,
  errorText: "",
  lastChecked: null,
  selected: null,
};

export function inboxReducer(state: InboxState, event: InboxEvent): InboxState {
  switch (event.type) {
    case "checkStarted":
      return { ...state, checking: true, errorText: "" };
    case "checkSucceeded":
      return { ...state, checking: false, items: [...event.batch, ...state.items], lastChecked: event.at };
    case "checkFailed":
      return { ...state, checking: false, errorText: event.errorText };
    case "opened":
      return { ...state, selected: event.item };
    case "back":
      return { ...state, selected: null };
  }
}
