// Asks for three of the twelve words by position before the keys are sealed,
// so that a copy with a slip in it is found while the words are still on screen.
import { useEffect, useRef, useState } from "preact/hooks";
import { StatusLine } from "../StatusLine";
import { drawWordPositions, wrongPositions, wrongWordsText } from "./wordCheck";

export interface WordCheckCardProps {
  phrase: string;
  onChecked(): void;
  onShowWords(): void;
}

export function WordCheckCard({ phrase, onChecked, onShowWords }: WordCheckCardProps) {
  // Drawn once: the positions must not change while the user looks them up.
  const [positions] = useState(() => drawWordPositions(phrase.split(" ").length));
  const [answers, setAnswers] = useState(() => positions.map(() => ""));
  const [wrong, setWrong] = useState<number[]>([]);
  const firstField = useRef<HTMLInputElement>(null);
  useEffect(() => firstField.current?.focus(), []);

  const check = (event: Event) => {
    event.preventDefault();
    const found = wrongPositions(phrase, positions, answers);
    setWrong(found);
    if (found.length === 0) onChecked();
  };
  return (
    <form class="card" onSubmit={check}>
      <h2>Check three words</h2>
      <p class="lead">
        Type the words at these three positions, as you wrote them down. Your keys are sealed only when they match.
      </p>
      {positions.map((position, i) => (
        <div class="address-input" key={position}>
          <input
            ref={i === 0 ? firstField : undefined}
            type="text"
            value={answers[i]}
            aria-label={`Word ${position + 1}`}
            placeholder={`word ${position + 1}`}
            spellcheck={false}
            autocomplete="off"
            autocapitalize="off"
            onInput={(event) => {
              const text = event.currentTarget.value;
              setAnswers((current) => current.map((answer, j) => (j === i ? text : answer)));
            }}
          />
        </div>
      ))}
      {wrong.length > 0 && <StatusLine error>{wrongWordsText(wrong)}</StatusLine>}
      <button type="submit" class="primary">
        Check and seal
      </button>
      <button type="button" class="ghost" onClick={onShowWords}>
        Show the words again
      </button>
    </form>
  );
}
