// The screens arrive with the onboarding and mailbox work; until then the page shows who it is.
export function AppFlow() {
  return (
    <main class="shell">
      <h1>Hushbox</h1>
    </main>
  );
}
