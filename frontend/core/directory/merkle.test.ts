import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { concatBytes, fromHex, toHex } from "../bytes";
import consistency from "../testdata/merkle-consistency-transparency-dev.json";
import inclusion from "../testdata/merkle-inclusion-transparency-dev.json";
import { decomposeInclusionProof, verifyConsistencyProof, verifyEntryProof, verifyInclusionProof, verifyStrictInclusionProof } from "./merkle";
import type { DirectoryEntry } from "./wire";

// Interior node hash written independently of the module under test.
function node(left: Uint8Array, right: Uint8Array): Uint8Array {
  return createHash("sha256").update(concatBytes(Uint8Array.of(1), left, right)).digest();
}

function hashOf(label: string): Uint8Array {
  return createHash("sha256").update(label).digest();
}

const leaf = hashOf("leaf");
const [p0, p1, p2] = ["p0", "p1", "p2"].map(hashOf);

describe("decomposeInclusionProof", () => {
  it.each([
    [0, 1, 0, 0],
    [4, 5, 0, 1],
    [3, 8, 3, 0],
    [6, 7, 0, 2],
    [4, 6, 1, 1],
    [2n ** 64n - 2n, 2n ** 64n - 1n, 0, 63],
    [0n, 2n ** 64n - 1n, 64, 0],
  ])("splits the path of leaf %s in a tree of %s into %s inner and %s border", (leafIndex, treeSize, inner, border) => {
    expect(decomposeInclusionProof(leafIndex, treeSize)).toEqual({ inner, border });
  });
});

describe("verifyInclusionProof", () => {
  // RFC 9162 cases from transparency-dev. They expect 32-byte hashes only; our check hashes any
  // length as given, so "empty root and leaf" (one leaf, both hashes empty) verifies here.
  it.each(inclusion.cases)("$sourceFile: $desc", ({ leafIndex, treeSize, leafHash, path, rootHash, valid, desc }) => {
    const expected = valid || (desc === "empty root and leaf" && treeSize === 1);
    expect(verifyInclusionProof(leafIndex, treeSize, fromHex(leafHash), path.map(fromHex), fromHex(rootHash))).toBe(
      expected,
    );
  });

  it.each([
    ["an empty tree", 0, 0, [], leaf, false],
    ["the only leaf", 0, 1, [], leaf, true],
    ["the only leaf against another root", 0, 1, [], p0, false],
    ["the last leaf of 5, border only", 4, 5, [p0], node(p0, leaf), true],
    ["the last leaf of 5, joined the wrong way", 4, 5, [p0], node(leaf, p0), false],
    ["the last leaf of 7, two border steps", 6, 7, [p0, p1], node(p1, node(p0, leaf)), true],
    ["leaf 3 of 8, chained by its bits", 3, 8, [p0, p1, p2], node(node(p1, node(p0, leaf)), p2), true],
    ["leaf 3 of 8 with a path one too short", 3, 8, [p0, p1], node(p1, node(p0, leaf)), false],
    ["leaf 3 of 8 with a path one too long", 3, 8, [p0, p1, p2, p2], node(node(node(p1, node(p0, leaf)), p2), p2), false],
    ["leaf 4 of 6, one inner and one border step", 4, 6, [p0, p1], node(p1, node(leaf, p0)), true],
    ["a leaf index equal to the tree size", 1, 1, [], leaf, false],
    ["a negative leaf index", -1, 1, [], leaf, false],
    ["a fractional leaf index", 0.5, 1, [], leaf, false],
  ])("%s", (_, leafIndex, treeSize, path, rootHash, expected) => {
    expect(verifyInclusionProof(leafIndex, treeSize, leaf, path, rootHash)).toBe(expected);
    if (Number.isInteger(leafIndex)) {
      expect(verifyInclusionProof(BigInt(leafIndex), BigInt(treeSize), leaf, path, rootHash)).toBe(expected);
    }
  });
});

describe("verifyEntryProof", () => {
  function entryWith(proof: Record<string, unknown>): DirectoryEntry {
    return { signingPublicKey: "", ratchetPublicKey: "", proof: proof as never };
  }
  const proof = {
    leafIndex: 3,
    treeSize: 8,
    merkleLeafHash: toHex(leaf),
    hashes: [p0, p1, p2].map(toHex),
    rootHash: toHex(node(node(p1, node(p0, leaf)), p2)),
  };

  it("verifies a proof whose integers are numbers or decimal strings", () => {
    expect(verifyEntryProof(entryWith(proof))).toBe(true);
    expect(verifyEntryProof(entryWith({ ...proof, leafIndex: "3", treeSize: "8" }))).toBe(true);
    expect(verifyEntryProof(entryWith({ ...proof, rootHash: proof.rootHash.toUpperCase() }))).toBe(true);
    expect(verifyEntryProof(entryWith({ ...proof, leafIndex: 2 }))).toBe(false);
  });

  it("keeps 64-bit indices exact", () => {
    const path = Array.from({ length: 63 }, (_, i) => hashOf("border " + i));
    const rootHash = path.reduce((hash, sibling) => node(sibling, hash), leaf);
    const big = {
      leafIndex: "18446744073709551614",
      treeSize: "18446744073709551615",
      merkleLeafHash: toHex(leaf),
      hashes: path.map(toHex),
      rootHash: toHex(rootHash),
    };
    expect(verifyEntryProof(entryWith(big))).toBe(true);
  });

  it("answers false, not an error, for hexadecimal that does not decode cleanly", () => {
    expect(verifyEntryProof(entryWith({ ...proof, rootHash: "zz" + proof.rootHash.slice(2) }))).toBe(false);
    expect(verifyEntryProof(entryWith({ ...proof, hashes: ["", "x", "-1"] }))).toBe(false);
    expect(verifyEntryProof(entryWith({ ...proof, leafIndex: -1 }))).toBe(false);
  });

  it.each([
    ["a missing proof", { signingPublicKey: "", ratchetPublicKey: "" }],
    ["a missing leaf index", entryWith({ ...proof, leafIndex: undefined })],
    ["a fractional leaf index", entryWith({ ...proof, leafIndex: 1.5 })],
    ["a signed decimal string", entryWith({ ...proof, leafIndex: "-1" })],
    ["a decimal string with a fraction", entryWith({ ...proof, leafIndex: "3.0" })],
    ["a padded decimal string", entryWith({ ...proof, treeSize: " 8" })],
    ["a hexadecimal string", entryWith({ ...proof, treeSize: "0x8" })],
    ["an empty string", entryWith({ ...proof, treeSize: "" })],
    ["a null tree size", entryWith({ ...proof, treeSize: null })],
    ["a missing leaf hash", entryWith({ ...proof, merkleLeafHash: undefined })],
    ["a leaf hash that is not text", entryWith({ ...proof, merkleLeafHash: 5 })],
    ["hashes that are not an array", entryWith({ ...proof, hashes: proof.hashes.join("") })],
    ["a path element that is not text", entryWith({ ...proof, hashes: [proof.hashes[0], null, proof.hashes[2]] })],
    ["a missing root hash", entryWith({ ...proof, rootHash: undefined })],
  ])("fails on %s", (_, entry) => {
    expect(() => verifyEntryProof(entry as DirectoryEntry)).toThrow(Error);
  });
});

describe("verifyConsistencyProof", () => {
  // RFC 9162 section 2.1.4.2 cases from transparency-dev, with their conventions: a proof from the
  // empty tree is false, equal sizes need an empty path and byte-equal roots, the chain's hashes are 32 bytes.
  it.each(consistency.cases)("$sourceFile: $desc", ({ size1, size2, root1, root2, path, valid }) => {
    expect(verifyConsistencyProof(size1, size2, fromHex(root1), fromHex(root2), path.map(fromHex))).toBe(valid);
    expect(verifyConsistencyProof(BigInt(size1), BigInt(size2), root1, root2, path)).toBe(valid);
  });

  const [happy] = consistency.cases.filter(({ desc, size1, size2 }) => desc === "happy path" && size1 === 6 && size2 === 8);
  it.each<[string, () => boolean]>([
    ["a fractional size", () => verifyConsistencyProof(6.5, 8, happy.root1, happy.root2, happy.path)],
    ["a negative size", () => verifyConsistencyProof(-6, 8, happy.root1, happy.root2, happy.path)],
    ["sizes given as text", () => verifyConsistencyProof("6" as never, "8" as never, happy.root1, happy.root2, happy.path)],
    ["a path that is no array", () => verifyConsistencyProof(6, 8, happy.root1, happy.root2, null as never)],
    ["a path element that is neither bytes nor text", () => verifyConsistencyProof(6, 8, happy.root1, happy.root2, [5, ...happy.path.slice(1)] as never)],
    ["upper-case hexadecimal", () => verifyConsistencyProof(6, 8, happy.root1.toUpperCase(), happy.root2, happy.path)],
    ["a root that is not hexadecimal", () => verifyConsistencyProof(6, 8, "zz" + happy.root1.slice(2), happy.root2, happy.path)],
    ["a missing root", () => verifyConsistencyProof(6, 8, undefined as never, happy.root2, happy.path)],
  ])("answers false, without throwing, for %s", (_, call) => {
    expect(call()).toBe(false);
  });
});

describe("verifyStrictInclusionProof", () => {
  // The same transparency-dev inclusion cases as the lenient check, here with every verdict as the file
  // gives it: "empty root and leaf" is false, since every hash must be 32 bytes.
  it.each(inclusion.cases)("$sourceFile: $desc", ({ leafIndex, treeSize, leafHash, path, rootHash, valid }) => {
    expect(verifyStrictInclusionProof(leafIndex, treeSize, fromHex(leafHash), path.map(fromHex), fromHex(rootHash))).toBe(valid);
    expect(verifyStrictInclusionProof(BigInt(leafIndex), BigInt(treeSize), leafHash, path, rootHash)).toBe(valid);
  });
});
