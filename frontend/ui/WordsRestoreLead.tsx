// What the recovery words bring back, said alike wherever keys or words are shown.
export const WORDS_RESTORE_TEXT = "The twelve words bring back this identity on a new device. Mail comes back only from an encrypted backup.";

export function WordsRestoreLead() {
  return <p class="lead">{WORDS_RESTORE_TEXT}</p>;
}
