// Forgetting this device's identity ends the page's life: everything in
// memory restarts from a fresh load, which then finds no vault and no mail.
// The page reloads even when the mail stays behind: it is sealed under keys
// that went with the vault.
import { removeSealedStores } from "../../core/sealedDatabase";
import { clearVault } from "../../core/vault";
import { reloadPage } from "./pageReload";

export function startOver(): void {
  clearVault();
  void removeSealedStores()
    .catch(() => undefined)
    .then(reloadPage);
}
