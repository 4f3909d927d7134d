// A text field of a screen: the screen's first is focused when the screen
// appears. No spelling, completion or capitalisation help, since it holds
// names and recovery words.
import { useEffect, useRef } from "preact/hooks";

export interface ScreenTextFieldProps {
  value: string;
  // The field's accessible name; the placeholder is only a hint.
  label: string;
  placeholder: string;
  onText(text: string): void;
  // False for a screen's later fields.
  focusOnShow?: boolean;
  // Drawn as dots, for words that open the vault.
  masked?: boolean;
  // Enter in the field does the screen's main action.
  onEnter?(): void;
  id?: string;
}

export function ScreenTextField({ value, label, placeholder, onText, focusOnShow = true, masked = false, onEnter, id }: ScreenTextFieldProps) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (focusOnShow) field.current?.focus();
  }, []);
  return (
    <input
      ref={field}
      id={id}
      type={masked ? "password" : "text"}
      value={value}
      aria-label={label}
      placeholder={placeholder}
      spellcheck={false}
      autocomplete="off"
      autocapitalize="off"
      onInput={(event) => onText(event.currentTarget.value)}
      onKeyDown={(event) => {
        // Enter that ends an input method's composition picks a word; it is not a submission.
        if (!onEnter || event.key !== "Enter" || event.isComposing) return;
        event.preventDefault();
        onEnter();
      }}
    />
  );
}
