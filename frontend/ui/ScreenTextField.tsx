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
}

export function ScreenTextField({ value, label, placeholder, onText, focusOnShow = true }: ScreenTextFieldProps) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (focusOnShow) field.current?.focus();
  }, []);
  return (
    <input
      ref={field}
      type="text"
      value={value}
      aria-label={label}
      placeholder={placeholder}
      spellcheck={false}
      autocomplete="off"
      autocapitalize="off"
      onInput={(event) => onText(event.currentTarget.value)}
    />
  );
}
