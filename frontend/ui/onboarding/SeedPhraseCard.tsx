import { useState } from "preact/hooks";
import { WordsRestoreLead } from "../WordsRestoreLead";
import { WordCheckCard } from "./WordCheckCard";

export interface SeedPhraseCardProps {
  // Drawn with the keys, whose signing key it brings back.
  phrase: string;
  onConfirmed(phrase: string): void;
}

export function SeedPhraseCard({ phrase, onConfirmed }: SeedPhraseCardProps) {
  const [confirmed, setConfirmed] = useState(false);
  const [checking, setChecking] = useState(false);
  if (checking) return <WordCheckCard phrase={phrase} onChecked={() => onConfirmed(phrase)} onShowWords={() => setChecking(false)} />;
  return (
    <div class="card">
      <h2>Twelve words</h2>
      <p class="lead">
        That is the whole safety net. Write them down and keep them dry. Lose the phrase and the mail will die. No
        reset link, no helpdesk key. What you can't recall, no one can see.
      </p>
      <WordsRestoreLead />
      <div class="seed-grid">
        {phrase.split(" ").map((word, index) => (
          <div class="seed-word" key={index}>
            <span class="n">{index + 1}</span>
            <span>{word}</span>
          </div>
        ))}
      </div>
      <label class="confirm-row">
        <input type="checkbox" checked={confirmed} onChange={(event) => setConfirmed(event.currentTarget.checked)} />
        <span>I've written these down somewhere durable and offline.</span>
      </label>
      <button type="button" class="primary" disabled={!confirmed} onClick={() => setChecking(true)}>
        Seal my keys
      </button>
    </div>
  );
}
