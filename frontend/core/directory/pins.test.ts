import { sha256 } from "@noble/hashes/sha2.js";
import { beforeEach, describe, expect, it } from "vitest";
import { toHex, utf8Encode } from "../bytes";
import { signHead } from "../testing/directoryStandIn";
import { localTreeHeadPins } from "./pins";
import type { SignedTreeHead } from "./treeHead";

describe("pin storage", () => {
  const head = (size: number) => signHead(size, toHex(sha256(utf8Encode("root " + size))), 1_700_000_000_000 + size);
  beforeEach(() => localStorage.clear());

  it.each(["", "not json", "null", "[]", '{"treeSize":-1}', JSON.stringify({ ...head(3), rootHash: "x" })])(
    "reads the stored pin %j as none",
    (stored) => {
      localStorage.setItem("hushbox.pinnedTreeHead.a@hushbox.test", stored);
      expect(localTreeHeadPins("a@hushbox.test").pinned()).toBeNull();
    },
  );

  it("keeps only the signed members, in order, and the first fork evidence", () => {
    const pins = localTreeHeadPins("a@hushbox.test");
    pins.pin({ ...head(3), extra: true } as SignedTreeHead);
    expect(localStorage.getItem("hushbox.pinnedTreeHead.a@hushbox.test")).toBe(JSON.stringify(head(3)));
    pins.keepForkEvidence({ pinned: head(3), conflicting: head(4) });
    pins.keepForkEvidence({ pinned: head(5), conflicting: head(6) });
    expect(localStorage.getItem("hushbox.forkEvidence.a@hushbox.test")).toBe(
      JSON.stringify({ pinned: head(3), conflicting: head(4) }),
    );
    expect(localTreeHeadPins("b@hushbox.test").pinned()).toBeNull();
    expect(localTreeHeadPins("b@hushbox.test").held()).toBe(false);
  });

  it("remembers the largest size it ever pinned apart from the pin", () => {
    const pins = localTreeHeadPins("a@hushbox.test");
    pins.pin(head(5));
    pins.pin(head(3));
    expect(localStorage.getItem("hushbox.pinHistory.a@hushbox.test")).toBe("5");
    pins.pin(head(8));
    expect(localStorage.getItem("hushbox.pinHistory.a@hushbox.test")).toBe("8");
  });

  it.each<[string, string | null, string | null, boolean]>([
    ["nothing was ever pinned", null, null, false],
    ["the pin is the largest pinned", JSON.stringify(head(5)), "5", false],
    ["the pin is gone", null, "5", true],
    ["the pin is damaged", "not json", "5", true],
    ["the pin is older than the largest pinned", JSON.stringify(head(3)), "5", true],
    ["the record of the largest is damaged", JSON.stringify(head(5)), "five", true],
  ])("tells whether the pin is lost when %s", (_, pin, largest, lost) => {
    if (pin !== null) localStorage.setItem("hushbox.pinnedTreeHead.a@hushbox.test", pin);
    if (largest !== null) localStorage.setItem("hushbox.pinHistory.a@hushbox.test", largest);
    expect(localTreeHeadPins("a@hushbox.test").pinLost()).toBe(lost);
  });
});
