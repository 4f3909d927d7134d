// The mailbox keeps its day keys up: on opening and before every mail check,
// against the stand-in directory and relay.
import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fingerprint } from "../../core/bytes";
import { dayAfter, utcDay } from "../../core/dayKeys/dayKey";
import { generateDayKeyIdentity } from "../../core/dayKeys/dayKeyIdentity";
import { publishedDays } from "../../core/dayKeys/dayWindows";
import { localTreeHeadPins } from "../../core/directory/pins";
import type { KeyBundle } from "../../core/keys";
import { startOver } from "../flow/startOver";
import { useStandInServices } from "../testing/mailStandIns";
import { MailboxView } from "./MailboxView";

vi.mock("../../core/settings", () => import("../testing/settingsMock"));
vi.mock("../flow/pageReload", () => ({ reloadPage: vi.fn() }));

const { directory } = useStandInServices();
const UMA = "uma@hushbox.test";
const MS_PER_DAY = 86_400_000;
const REFUSAL = "generation must be the address's highest generation or the one after it";
const OTHER_REFUSAL = "day already published with another key";

afterEach(cleanup);

const tab = (name: string) => screen.getByRole("tab", { name }) as HTMLButtonElement;
const statusLines = () => [...document.querySelectorAll(".status-line")].map((line) => line.textContent);
const ratchetRow = () => {
  const row = [...document.querySelectorAll(".key-row")].find((r) => r.querySelector(".label")!.firstChild!.textContent === "Ratchet key")!;
  return [row.querySelector(".type")!.textContent, row.querySelector(".fp")!.textContent];
};

// A mailbox opened on a vault whose identity was made `daysAgo` days ago,
// with every reseal of the vault recorded.
async function openMailbox(daysAgo: number) {
  const { bundle } = await generateDayKeyIdentity(Date.now() - daysAgo * MS_PER_DAY);
  const sealed: KeyBundle[] = [];
  const sealer = { reseal: async (next: KeyBundle) => void sealed.push(next), backupKey: {} as CryptoKey };
  render(<MailboxView address={UMA} bundle={bundle} pins={localTreeHeadPins(UMA)} sealer={sealer} onLock={() => undefined} onStartOver={startOver} />);
  return { bundle, sealed };
}

describe("day keys kept up by the mailbox", () => {
  it("moves a vault opened 9 days on to today's key: the expired day erased and sealed, today's key shown, the month uploaded", async () => {
    const today = utcDay(Date.now());
    const { bundle, sealed } = await openMailbox(9);
    await vi.waitFor(() => expect(sealed).toHaveLength(1));
    const [keptUp] = sealed;
    expect(keptUp!.dayKeys!.keys.map((key) => key.day)).toEqual([...Array.from({ length: 8 }, (_, i) => dayAfter(today, i - 8)), ...publishedDays(today)]);
    expect(keptUp!.dayKeys!.keys.some((key) => key.pair === bundle.dayKeys!.keys[0]!.pair)).toBe(false);

    fireEvent.click(tab("status"));
    expect(ratchetRow()).toEqual(["MLS / HPKE · epoch 9", fingerprint(keptUp!.ratchet.publicKey)]);
    await vi.waitFor(() => expect(directory.dayKeyUploads).toEqual([{ address: UMA, days: publishedDays(today) }]));
    // Opening the same day again changes nothing that needs sealing.
    fireEvent.click(tab("inbox"));
    await vi.waitFor(() => expect(statusLines()).toEqual(["last checked just now"]));
    fireEvent.click(screen.getByRole("button", { name: "Check for new mail" }));
    await vi.waitFor(() => expect(statusLines()).toEqual(["last checked just now"]));
    expect(sealed).toHaveLength(1);
  });

  it("shows the directory's refusal on the status tab without failing the mail check, and uploads again at each check until accepted", async () => {
    const refused = (error: string) => ({ status: 409, body: JSON.stringify({ error }) });
    const refusalLine = () => document.querySelector(".status-line.err")?.textContent;
    const checkMail = async () => {
      fireEvent.click(tab("inbox"));
      await vi.waitFor(() => expect(statusLines()).toEqual(["last checked just now"]));
      fireEvent.click(screen.getByRole("button", { name: "Check for new mail" }));
      await vi.waitFor(() => expect(statusLines()).toEqual(["last checked just now"]));
      fireEvent.click(tab("status"));
    };
    directory.dayKeysAnswer = refused(REFUSAL);
    await openMailbox(0);
    fireEvent.click(tab("status"));
    await vi.waitFor(() => expect(refusalLine()).toBe("day keys not published: " + REFUSAL));

    directory.dayKeysAnswer = refused(OTHER_REFUSAL);
    await checkMail();
    await vi.waitFor(() => expect(refusalLine()).toBe("day keys not published: " + OTHER_REFUSAL));

    directory.dayKeysAnswer = { status: 204, body: "" };
    await checkMail();
    await vi.waitFor(() => expect(refusalLine()).toBeUndefined());
    expect(directory.dayKeyUploads).toHaveLength(3);
    // Once accepted, nothing more to upload today.
    await checkMail();
    expect(directory.dayKeyUploads).toHaveLength(3);
  });
});
