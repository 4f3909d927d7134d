// Forgetting this device's identity ends the page's life: everything in
// memory restarts from a fresh load, which then finds no vault.
import { clearVault } from "../../core/vault";
import { reloadPage } from "./pageReload";

export function startOver(): void {
  clearVault();
  reloadPage();
}
