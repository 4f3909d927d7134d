import { ed25519 } from "@noble/curves/ed25519.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { describe, expect, it } from "vitest";
import { toHex, utf8Encode } from "../bytes";
import { directoryPublicKey } from "../settings";
import { testDirectoryPublicKey } from "../testing/directoryKey";
import { alice, otherDirectoryKey } from "../testing/directoryPeople";
import { leafHashOf, signHead } from "../testing/directoryStandIn";
import { entryLeafHash } from "./merkle";
import { type SignedTreeHead, verifyTreeHead } from "./treeHead";
import { leafBytes, unsignedLeafBytes } from "./wire";

describe("leaf and tree head bytes", () => {
  it("writes the unsigned and the canonical leaf and hashes the canonical one with the leaf prefix", () => {
    const leaf = { ...alice, ratchetEpoch: 7 };
    const unsigned = `{"address":"alice@hushbox.test","signingPublicKey":"${alice.signingPublicKey}","ratchetPublicKey":"${alice.ratchetPublicKey}","ratchetEpoch":7`;
    expect(new TextDecoder().decode(unsignedLeafBytes(leaf))).toBe(unsigned + "}");
    expect(new TextDecoder().decode(leafBytes(leaf))).toBe(unsigned + `,"signature":"${alice.signature}"}`);
    expect(toHex(entryLeafHash(leaf))).toBe(leafHashOf(leaf).toString("hex"));
  });

  it("pins the directory key the deployment compiled in", () => {
    expect(directoryPublicKey).toBe(toHex(testDirectoryPublicKey));
  });

  const head = signHead(3, toHex(sha256(utf8Encode("root"))), 1_700_000_000_123);
  it("verifies a head that Node signed, under the key as bytes or as text", () => {
    expect(verifyTreeHead(head, testDirectoryPublicKey)).toBe(true);
    expect(verifyTreeHead(head, directoryPublicKey)).toBe(true);
    expect(verifyTreeHead(signHead(2 ** 53 - 1, head.rootHash, 2 ** 53 - 1), directoryPublicKey)).toBe(true);
  });

  it.each<[string, SignedTreeHead, Uint8Array | string]>([
    ["another directory's key", head, ed25519.getPublicKey(otherDirectoryKey)],
    ["a changed size", { ...head, treeSize: 4 }, directoryPublicKey],
    ["a changed root", { ...head, rootHash: "00" + head.rootHash.slice(2) }, directoryPublicKey],
    ["a changed timestamp", { ...head, timestamp: head.timestamp + 1 }, directoryPublicKey],
    ["a signature in upper case", { ...head, signature: head.signature.toUpperCase() }, directoryPublicKey],
    ["a fractional size", { ...head, treeSize: 3.5 }, directoryPublicKey],
    ["a size beyond 2^53", { ...head, treeSize: 2 ** 64 }, directoryPublicKey],
    ["no signature", { ...head, signature: undefined as never }, directoryPublicKey],
    ["an empty key", head, ""],
    ["a key of 31 bytes", head, testDirectoryPublicKey.subarray(1)],
    ["a key that is no curve point", head, "02" + "00".repeat(31)],
    ["no head at all", null as never, directoryPublicKey],
  ])("refuses a head checked against %s", (_, changed, key) => {
    expect(verifyTreeHead(changed, key)).toBe(false);
  });
});
