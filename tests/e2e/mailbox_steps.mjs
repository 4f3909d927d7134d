// Steps in the real window that the mailbox suites share: onboarding against the local
// deployment, tabs, sending and checking mail. Every directory and relay request goes through
// the private Tor network, hence the generous waits.
import { execFileSync } from "node:child_process";
import { findWindows } from "./harness.mjs";

export const THROUGH_TOR_MS = 240000;

const json = JSON.stringify;

export const waitForHeading = (app, text, timeoutMs = 30000) =>
  app.waitFor(`return [...document.querySelectorAll('.card h2')].some((h) => h.textContent === ${json(text)})`, timeoutMs);

export const clickButton = (app, text) =>
  app.execute("[...document.querySelectorAll('button')].find((b) => b.textContent === arguments[0]).click()", [text]);

// The harness's display and the application's window are this wide.
const DISPLAY_WIDTH = 1280;
const WINDOW_WIDTH = 560;

/**
 * Side by side, overlapping when more than two do not fit the display: a window that is fully
 * covered stops drawing its page.
 */
export function placeSideBySide(display) {
  const windows = findWindows(display, "Hushbox");
  const step = Math.min(600, Math.floor((DISPLAY_WIDTH - WINDOW_WIDTH) / Math.max(1, windows.length - 1)));
  windows.forEach((id, i) =>
    execFileSync("xdotool", ["windowmove", id, String(i * step), "0"], { env: { ...process.env, DISPLAY: display } }),
  );
}

/** Claim, keys, twelve words, and the press that publishes: gives the full address and the phrase. */
export async function startOnboarding(app, name) {
  await waitForHeading(app, "Claim an address");
  await app.type("input[placeholder=yourname]", name);
  await app.waitFor("return document.querySelector('.status-line')?.textContent.startsWith('available')", THROUGH_TOR_MS);
  const address = await app.execute("return arguments[0] + document.querySelector('.suffix').textContent", [name]);
  await app.click("button.primary");
  await waitForHeading(app, "Your keys were made here");
  await app.waitFor("return !document.querySelector('button.primary').disabled", 15000);
  await app.click("button.primary");
  await waitForHeading(app, "Twelve words");
  const phrase = await app.execute(
    "return [...document.querySelectorAll('.seed-word')].map((cell) => cell.lastElementChild.textContent).join(' ')",
  );
  await app.click(".confirm-row span");
  await app.click("button.primary");
  await passWordCheck(app, phrase);
  await waitForHeading(app, "Writing to the key log", 60000);
  return { address, phrase };
}

/** Answers the three words the check before sealing asks for, from the phrase shown, and seals. */
export async function passWordCheck(app, phrase) {
  await waitForHeading(app, "Check three words");
  const positions = await app.execute(
    "return [...document.querySelectorAll('.card input')].map((field) => Number(field.getAttribute('aria-label').replace('Word ', '')))",
  );
  const words = phrase.split(" ");
  for (const [i, position] of positions.entries()) {
    await app.type(`.card .address-input:nth-of-type(${i + 1}) input`, words[position - 1]);
  }
  await app.click("button.primary");
}

/** Waits until the mailbox's own check at opening has ended and the inbox says when it was. */
export const openingCheckDone = (app) =>
  app.waitFor(
    `return [...document.querySelectorAll("button")].some((b) => b.textContent === "Check for new mail" && !b.disabled) &&
      document.querySelector(".status-line")?.textContent.startsWith("last checked")`,
    THROUGH_TOR_MS,
  );

/** Unlocks a vault sealed before with its twelve words, up to the inbox. */
export async function unlock(app, phrase) {
  await waitForHeading(app, "Unlock your keys");
  await app.type("input[placeholder='twelve words separated by spaces']", phrase);
  await app.click("button.primary");
  await waitForHeading(app, "Inbox", 60000);
}

/** Waits until the publication ends in the mailbox. */
export const mailboxShown = (app) => app.waitFor("return !!document.querySelector('.mailbox-address')", THROUGH_TOR_MS);

/** Claim, keys, twelve words, publication: gives the full address and the phrase once the mailbox is shown. */
export async function onboard(app, name) {
  const identity = await startOnboarding(app, name);
  await mailboxShown(app);
  return identity;
}

/** Fills the compose tab and presses send; gives the badge or the error line that ends it. */
export async function sendMail(app, to, subject, body) {
  await clickButton(app, "compose");
  await waitForHeading(app, "Compose");
  // A sent message leaves its recipient in the field; typing appends, so it is emptied first.
  await app.execute(`const field = document.querySelector("input[placeholder^='recipient@']");
    field.value = "";
    field.dispatchEvent(new Event("input", { bubbles: true }));`);
  await app.type("input[placeholder^='recipient@']", to);
  await app.type("input[placeholder=Subject]", subject);
  await app.type("textarea", body);
  await app.click("button.primary");
  await app.waitFor("return !!document.querySelector('.badge, .status-line.err')", THROUGH_TOR_MS);
  return app.execute("return document.querySelector('.badge, .status-line.err').textContent");
}

/** One press of "Check for new mail" on the inbox tab, once no check runs; gives the listed rows. */
export async function checkMail(app) {
  await clickButton(app, "inbox");
  await waitForHeading(app, "Inbox");
  const idle = "[...document.querySelectorAll('button')].find((b) => b.textContent === 'Check for new mail')";
  await app.waitFor(`return !!${idle}`, THROUGH_TOR_MS);
  // Done when the button was disabled by this press and enabled again.
  await app.execute(`
    window.__checkDone = false;
    const button = ${idle};
    new MutationObserver((records, observer) => {
      if (records.some((r) => r.attributeName === "disabled" && r.oldValue !== null)) {
        window.__checkDone = true;
        observer.disconnect();
      }
    }).observe(button, { attributes: true, attributeOldValue: true });
    button.click();`);
  await app.waitFor("return window.__checkDone", THROUGH_TOR_MS);
  return app.execute(`return [...document.querySelectorAll(".msg-row")].map((row) => ({
    sender: row.querySelector(".msg-sender").textContent,
    subject: row.querySelector(".msg-subject").textContent,
    badge: row.querySelector(".badge").textContent,
  }))`);
}

/** The titles of the danger banners shown over the tabs. */
export const bannerTitles = (app) =>
  app.execute("return [...document.querySelectorAll('.spoofing-banner strong')].map((e) => e.textContent)");
