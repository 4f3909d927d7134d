export function subjectText(subject: string): string {
  return subject === "" ? "(no subject)" : subject;
}
