// A mailbox session's upkeep of its day keys, run on opening and before every
// mail check: the bundle moved to today (expired secrets dropped, the month
// ahead topped up), the vault sealed again whenever that changed it, and the
// signed month given to the directory. The upload never holds the check up:
// a failed one is tried again at the next upkeep.
import type { KeyBundle } from "../keys";
import type { VaultSealer } from "../vault";
import { type DayKey, utcDay } from "./dayKey";
import { bundleForToday, signedDayKeys } from "./dayKeyRing";
import type { DayKeyUpload } from "./directoryDayKeys";

// "refused": the directory answered no, with its status and text (409 for a
// generation it no longer takes: another device restored this identity).
// "unreachable": no answer; nothing to show, the next upkeep tries again.
export type DayKeyPublication = { outcome: "published" } | { outcome: "refused"; status: number; error: string } | { outcome: "unreachable" };

export interface DayKeyUpkeepReports {
  // The session's bundle from now on: polling, opening and sending use it.
  bundleChanged(bundle: KeyBundle): void;
  published(publication: DayKeyPublication): void;
}

export type DayKeyUploader = (address: string, keys: DayKey[]) => Promise<DayKeyUpload>;

export interface DayKeyUpkeep {
  // The bundle for the moment's UTC day, once the vault holds it.
  keepUp(now: number): Promise<KeyBundle>;
}

export function dayKeyUpkeep(
  address: string,
  opened: KeyBundle,
  sealer: VaultSealer,
  upload: DayKeyUploader,
  reports: DayKeyUpkeepReports,
): DayKeyUpkeep {
  let bundle = opened;
  let resealPending = false;
  // Once per session at least: an earlier session's upload may have failed.
  let uploadPending = opened.dayKeys !== undefined;
  let uploading = false;
  let steps: Promise<unknown> = Promise.resolve();

  // A key is published only once its secret is sealed on the disk, so mail to
  // it stays readable after a restart.
  const publish = (today: string) => {
    if (uploading || resealPending || !uploadPending) return;
    uploading = true;
    upload(address, signedDayKeys(bundle, address, today))
      .then(
        (answer): DayKeyPublication => (answer.ok ? { outcome: "published" } : { outcome: "refused", status: answer.status, error: answer.error }),
        (): DayKeyPublication => ({ outcome: "unreachable" }),
      )
      .then((publication) => {
        if (publication.outcome === "published") uploadPending = false;
        uploading = false;
        reports.published(publication);
      });
  };

  // One upkeep after another: a slow reseal never lands after a newer one.
  const step = async (now: number): Promise<KeyBundle> => {
    const today = utcDay(now);
    const next = bundleForToday(bundle, today);
    if (ringChanged(bundle, next)) {
      bundle = next;
      resealPending = true;
      uploadPending = true;
      reports.bundleChanged(bundle);
    }
    if (resealPending) {
      // A vault that cannot be written now is written at the next upkeep; the
      // erased secrets are gone from the session meanwhile.
      await sealer.reseal(bundle).then(
        () => (resealPending = false),
        () => undefined,
      );
    }
    publish(today);
    return bundle;
  };

  return {
    keepUp(now) {
      const done = steps.then(() => step(now));
      steps = done.catch(() => undefined);
      return done;
    },
  };
}

// Every day moves the window: a key is added at its far end and, past the
// first days, one expires. An unchanged list of days is an unchanged ring.
function ringChanged(before: KeyBundle, after: KeyBundle): boolean {
  const days = (bundle: KeyBundle) => (bundle.dayKeys?.keys ?? []).map((key) => key.day).join(" ");
  return days(before) !== days(after);
}
