// The one text field of a screen: focused when the screen appears, with no
// spelling, completion or capitalisation help, since it holds names and
// recovery words.
import { useEffect, useRef } from "preact/hooks";

export interface ScreenTextFieldProps {
  value: string;
  placeholder: string;
  onText(text: string): void;
}

export function ScreenTextField({ value, placeholder, onText }: ScreenTextFieldProps) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  return (
    <input
      ref={field}
      type="text"
      value={value}
      placeholder={placeholder}
      spellcheck={false}
      autocomplete="off"
      autocapitalize="off"
      onInput={(event) => onText(event.currentTarget.value)}
    />
  );
}
