import { beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_IDENTITY_SETTINGS, type IdentitySettings, loadIdentitySettings, saveIdentitySettings } from "./identitySettings";

const ANN = "ann@hushbox.test";
const BOB = "bob@hushbox.test";
const chosen: IdentitySettings = { checkIntervalMinutes: 12, notificationLevel: "sender-and-subject", autoLockMinutes: 15, startAtLogin: true };

beforeEach(() => localStorage.clear());

const storedKey = () => Object.keys(localStorage).find((key) => key.endsWith(ANN))!;

describe("identity settings", () => {
  it("reads the defaults before anything is saved, and writes nothing by reading", () => {
    expect(loadIdentitySettings(ANN)).toEqual({ checkIntervalMinutes: 5, notificationLevel: "new-message", autoLockMinutes: null, startAtLogin: false });
    expect(localStorage.length).toBe(0);
  });

  it("keeps each identity's choices apart", () => {
    saveIdentitySettings(ANN, chosen);
    expect(loadIdentitySettings(ANN)).toEqual(chosen);
    expect(loadIdentitySettings(BOB)).toEqual(DEFAULT_IDENTITY_SETTINGS);
    saveIdentitySettings(BOB, { ...chosen, autoLockMinutes: null });
    expect(loadIdentitySettings(ANN)).toEqual(chosen);
    expect(loadIdentitySettings(BOB).autoLockMinutes).toBeNull();
  });

  it("hands out a copy of the defaults that a caller cannot change for everyone", () => {
    loadIdentitySettings(ANN).checkIntervalMinutes = 60;
    expect(loadIdentitySettings(ANN).checkIntervalMinutes).toBe(5);
  });

  it.each<[string, string]>([
    ["not JSON", "{checkIntervalMinutes: 12"],
    ["an array", JSON.stringify([chosen])],
    ["null", "null"],
    ["a number", "12"],
    ["nested too deep", JSON.stringify({ ...chosen, extra: { deeper: [1] } })],
    ["longer than any settings", JSON.stringify({ ...chosen, padding: "x".repeat(1000) })],
  ])("reads a stored text that is %s as the defaults", (_, text) => {
    saveIdentitySettings(ANN, chosen);
    localStorage.setItem(storedKey(), text);
    expect(loadIdentitySettings(ANN)).toEqual(DEFAULT_IDENTITY_SETTINGS);
  });

  it.each<[keyof IdentitySettings, unknown]>([
    ["checkIntervalMinutes", 0],
    ["checkIntervalMinutes", 61],
    ["checkIntervalMinutes", 2.5],
    ["checkIntervalMinutes", "10"],
    ["checkIntervalMinutes", null],
    ["notificationLevel", "loud"],
    ["notificationLevel", "Sender"],
    ["notificationLevel", 2],
    ["autoLockMinutes", 0],
    ["autoLockMinutes", 7],
    ["autoLockMinutes", -5],
    ["autoLockMinutes", "15"],
    ["autoLockMinutes", false],
    ["startAtLogin", "true"],
    ["startAtLogin", 1],
    ["startAtLogin", null],
  ])("reads a damaged %s (%j) as its default and keeps the other choices", (name, value) => {
    saveIdentitySettings(ANN, chosen);
    localStorage.setItem(storedKey(), JSON.stringify({ ...chosen, [name]: value }));
    expect(loadIdentitySettings(ANN)).toEqual({ ...chosen, [name]: DEFAULT_IDENTITY_SETTINGS[name] });
  });

  it.each([1, 60])("keeps a check interval of %i minutes, the ends of the range", (minutes) => {
    saveIdentitySettings(ANN, { ...chosen, checkIntervalMinutes: minutes });
    expect(loadIdentitySettings(ANN).checkIntervalMinutes).toBe(minutes);
  });
});
