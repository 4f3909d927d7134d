import { describe, expect, it } from "vitest";
import { witnessPolicy } from "../settings";
import { readWitnessPolicy } from "./witnessPolicy";

const KEY = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
const AUDITOR = { name: "witness.hushbox.test/auditor", publicKey: KEY, audits: true };
const NONE = { witnesses: [], quorum: 1 };

describe("the witness settings compiled into a build", () => {
  it("are those the tests run with", () => {
    expect(witnessPolicy).toEqual({ witnesses: [AUDITOR], quorum: 1 });
  });

  it.each<[string, string | undefined, string | undefined, unknown]>([
    ["two witnesses, both required", JSON.stringify([AUDITOR, { name: "w.example/p", publicKey: "ab".repeat(32), audits: false }]), "2", { witnesses: [AUDITOR, { name: "w.example/p", publicKey: "ab".repeat(32), audits: false }], quorum: 2 }],
    ["further members left behind", JSON.stringify([{ ...AUDITOR, url: "https://w.example" }]), "1", { witnesses: [AUDITOR], quorum: 1 }],
    ["no settings", undefined, undefined, NONE],
    ["no quorum", JSON.stringify([AUDITOR]), undefined, NONE],
    ["a quorum of 0", JSON.stringify([AUDITOR]), "0", NONE],
    ["a quorum with a sign", JSON.stringify([AUDITOR]), "+1", NONE],
    ["witnesses that are no JSON", "[{name", "1", NONE],
    ["one witness instead of a list", JSON.stringify(AUDITOR), "1", NONE],
    ["a key in capitals", JSON.stringify([{ ...AUDITOR, publicKey: KEY.toUpperCase() }]), "1", NONE],
    ["an empty name", JSON.stringify([{ ...AUDITOR, name: "" }]), "1", NONE],
    ["audits as text", JSON.stringify([{ ...AUDITOR, audits: "true" }]), "1", NONE],
  ])("reads %s", (_, witnesses, quorum, policy) => {
    expect(readWitnessPolicy(witnesses, quorum)).toEqual(policy);
  });
});
