import { beforeEach, describe, expect, it, vi } from "vitest";
import { type DirectoryEntry, fetchDirectoryEntry, verifyEntryProof } from "../../core/directory";
import { checkOwnEntry, type OwnEntryCheck } from "./ownEntryCheck";

vi.mock("../../core/directory", () => ({ fetchDirectoryEntry: vi.fn(), verifyEntryProof: vi.fn() }));

const entry: DirectoryEntry = {
  signingPublicKey: "aa".repeat(32),
  ratchetPublicKey: "bb".repeat(32),
  proof: { leafIndex: 4, treeSize: 9, merkleLeafHash: "", hashes: [], rootHash: "" },
};

beforeEach(() => vi.resetAllMocks());

describe("own-entry check", () => {
  it.each<[string, () => void, OwnEntryCheck]>([
    [
      "a verifying proof",
      () => vi.mocked(verifyEntryProof).mockReturnValue(true),
      { ownEntry: entry, proofStatus: "verified" },
    ],
    [
      "a proof that does not verify",
      () => vi.mocked(verifyEntryProof).mockReturnValue(false),
      { ownEntry: entry, proofStatus: "failed" },
    ],
    [
      "a proof that cannot be read",
      () =>
        vi.mocked(verifyEntryProof).mockImplementation(() => {
          throw new Error("unreadable inclusion proof: hashes");
        }),
      { ownEntry: entry, proofStatus: "unreachable" },
    ],
    [
      "no entry or no directory",
      () => vi.mocked(fetchDirectoryEntry).mockRejectedValue(new Error("fetch failed: 404")),
      { ownEntry: null, proofStatus: "unreachable" },
    ],
  ])("with %s", async (_case, arrange, outcome) => {
    vi.mocked(fetchDirectoryEntry).mockResolvedValue(entry);
    arrange();
    expect(await checkOwnEntry("dee@hushbox.test")).toEqual(outcome);
    expect(vi.mocked(fetchDirectoryEntry).mock.calls).toEqual([["dee@hushbox.test"]]);
  });
});
