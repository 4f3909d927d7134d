// The one text field of a screen: focused when the screen appears, with no
// spelling, completion or capitalisation help, since it holds names and
// recovery words.
import { useEffect, useRef } from "preact/hooks";

export interface ScreenTextFieldProps {
  value: string;
  // The field's accessible name; the placeholder is only a hint.
  label: string;
  placeholder: string;
  onText(text: string): void;
}

export function ScreenTextField({ value, label, placeholder, onText }: ScreenTextFieldProps) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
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
