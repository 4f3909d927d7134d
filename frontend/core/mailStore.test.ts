import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { toHex } from "./bytes";
import { generateKeyBundle, type KeyBundle } from "./keys";
import { openMailStore } from "./mailStore";
import { deriveIdentityKeys, removeSealedStores, sealValue } from "./sealedDatabase";
import { changeRaw, type RawRecord, rawRecords } from "./testing/sealedDatabaseOnDisk";
import { randomBytes } from "./random";

interface TestMail {
  digest: string;
  envelope: { senderAddress: string; subject: string; body: string; sentAt: number };
  label: string;
}

const ALICE = "alice@hushbox.test";
const BOB = "bob@hushbox.test";
let alice: KeyBundle;
let bob: KeyBundle;

beforeAll(async () => {
  [alice, bob] = await Promise.all([generateKeyBundle(), generateKeyBundle()]);
});
afterEach(async () => {
  vi.restoreAllMocks();
  await removeSealedStores();
});

const mail = (subject: string, body = "body of " + subject): TestMail => ({
  digest: toHex(randomBytes(32)),
  envelope: { senderAddress: "carol@hushbox.test", subject, body, sentAt: 1767225600000 },
  label: "verified",
});
// What the store keeps of an item it cannot seal as it is.
const standIn = (item: TestMail): TestMail => ({ ...mail("stand-in", ""), digest: item.digest, label: "unreadable" });
const subjects = (items: TestMail[]) => items.map((item) => item.envelope.subject);
const open = (address: string, bundle: KeyBundle) => openMailStore<TestMail>(address, bundle);

describe("mail store", () => {
  it("lists what it holds newest addition first, in each addition's own order, across reopening", async () => {
    const store = await open(BOB, bob);
    expect(await store.list()).toEqual([]);
    const [first, second, third] = [mail("first"), mail("second", "two\n  lines"), mail("third")];
    await store.addMany([first, second], standIn);
    await store.addMany([third], standIn);
    expect(await store.list()).toEqual([third, first, second]);
    const reopened = await open(BOB, bob);
    expect(await reopened.list()).toEqual([third, first, second]);
    expect(await reopened.kept([first.digest, mail("never").digest])).toEqual(new Set([first.digest]));
  });

  it("adds a message once, however often and by whichever store it comes again", async () => {
    const store = await open(BOB, bob);
    const [a, b, c] = [mail("a"), mail("b"), mail("c")];
    await store.addMany([a, b], standIn);
    const again = (item: TestMail) => ({ ...item, envelope: { ...item.envelope, subject: item.envelope.subject + " again" } });
    await store.addMany([b, c, again(c), again(a)], standIn);
    expect(subjects(await store.list())).toEqual(["c", "a", "b"]);
    const other = await open(BOB, bob);
    const d = mail("d");
    await Promise.all([store.addMany([d], standIn), other.addMany([d], standIn)]);
    expect(subjects(await store.list())).toEqual(["d", "c", "a", "b"]);
    expect(await rawRecords("messages")).toHaveLength(4);
  });

  it("keeps additions in order when the clock does not move between them", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(Date.UTC(2026, 0, 1));
    const store = await open(BOB, bob);
    const pages = ["page 1", "page 2", "page 3", "page 4"];
    for (const page of pages) await store.addMany([mail(page)], standIn);
    vi.useRealTimers();
    expect(subjects(await (await open(BOB, bob)).list())).toEqual([...pages].reverse());
  });

  it("keeps each identity's mail apart", async () => {
    const [forAlice, forBob] = [mail("for alice"), mail("for bob")];
    await (await open(ALICE, alice)).addMany([forAlice], standIn);
    await (await open(BOB, bob)).addMany([forBob], standIn);
    expect(await (await open(ALICE, alice)).list()).toEqual([forAlice]);
    expect(await (await open(BOB, bob)).list()).toEqual([forBob]);
    expect(await (await open(BOB, alice)).list()).toEqual([]);
  });

  it("deletes one message of one identity only", async () => {
    const shared = mail("same blob");
    const kept = mail("kept");
    const bobs = await open(BOB, bob);
    const alices = await open(ALICE, alice);
    await bobs.addMany([shared, kept], standIn);
    await alices.addMany([shared], standIn);
    await bobs.delete(shared.digest);
    expect(await bobs.list()).toEqual([kept]);
    expect(await bobs.kept([shared.digest])).toEqual(new Set());
    expect(await alices.list()).toEqual([shared]);
    await bobs.addMany([shared], standIn);
    expect(subjects(await bobs.list())).toEqual(["same blob", "kept"]);
  });

  it("leaves no part of a batch behind when its transaction fails", async () => {
    const store = await open(BOB, bob);
    const before = mail("before");
    await store.addMany([before], standIn);
    const add = IDBObjectStore.prototype.add;
    let calls = 0;
    vi.spyOn(IDBObjectStore.prototype, "add").mockImplementation(function (this: IDBObjectStore, ...args) {
      if (++calls === 2) throw new DOMException("disk full", "QuotaExceededError");
      return add.apply(this, args);
    });
    await expect(store.addMany([mail("one"), mail("two"), mail("three")], standIn)).rejects.toThrow("disk full");
    expect(calls).toBe(2);
    expect(await store.list()).toEqual([before]);
    expect(await rawRecords("messages")).toHaveLength(1);
  });

  // Engines serialise recursively: a value nested this deep parses, then no serialiser takes it.
  it("keeps an item that cannot be sealed as its stand-in, and the rest of its batch as they are", async () => {
    const store = await open(BOB, bob);
    let deep: unknown = [];
    for (let depth = 0; depth < 200_000; depth++) deep = [deep];
    const [before, bomb, after] = [mail("before"), { ...mail("bomb"), extra: deep }, mail("after")];
    const cycle = mail("cycle") as TestMail & { self?: unknown };
    cycle.self = cycle;
    await store.addMany([before, bomb, cycle, after], standIn);
    expect(subjects(await store.list())).toEqual(["before", "stand-in", "stand-in", "after"]);
    expect((await store.list()).map((item) => [item.digest, item.label])).toEqual([
      [before.digest, "verified"],
      [bomb.digest, "unreadable"],
      [cycle.digest, "unreadable"],
      [after.digest, "verified"],
    ]);
  });

  it("tells which items each addition added, as it kept them", async () => {
    const store = await open(BOB, bob);
    const [a, b, c] = [mail("a"), mail("b"), mail("c")];
    const cycle = mail("cycle") as TestMail & { self?: unknown };
    cycle.self = cycle;
    expect(await store.addMany([a, b], standIn)).toEqual([a, b]);
    expect(await store.addMany([b, c, cycle, c], standIn)).toEqual([c, standIn(cycle)]);
    const other = await open(BOB, bob);
    const d = mail("d");
    const added = await Promise.all([store.addMany([d], standIn), other.addMany([d], standIn)]);
    expect(added.flat()).toEqual([d]);
  });

  it("replaces a stored item in its place, across reopening, and never brings back one deleted or never kept", async () => {
    const store = await open(BOB, bob);
    const [a, b, c] = [mail("a"), mail("b"), mail("c")];
    await store.addMany([a], standIn);
    await store.addMany([b, c], standIn);
    const changed = (item: TestMail) => ({ ...item, label: "changed" });
    await store.replace(changed(c));
    expect(await store.list()).toEqual([b, changed(c), a]);
    expect(await (await open(BOB, bob)).list()).toEqual([b, changed(c), a]);
    await store.delete(b.digest);
    await store.replace(changed(b));
    await store.replace(changed(mail("never")));
    expect(await (await open(BOB, bob)).list()).toEqual([changed(c), a]);
    expect(await rawRecords("messages")).toHaveLength(2);
    await (await open(ALICE, alice)).replace(changed(a));
    expect(await store.list()).toEqual([changed(c), a]);
  });

  it("is gone after start over, even with a store still open", async () => {
    const store = await open(BOB, bob);
    await store.addMany([mail("old")], standIn);
    await removeSealedStores();
    expect((await indexedDB.databases()).map((database) => database.name)).not.toContain("hushbox-mail");
    expect(await store.list()).toEqual([]);
    expect(await (await open(BOB, bob)).list()).toEqual([]);
  });
});

describe("mail store at rest", () => {
  it("holds no message text, address or digest in the clear, and seals equal messages differently", async () => {
    const store = await open(BOB, bob);
    const secret = mail("Quarterly numbers", "the vault code is 4711");
    const twin = { ...secret, digest: toHex(randomBytes(32)) };
    await store.addMany([secret, twin], standIn);
    const records = await rawRecords("messages");
    const latin1 = (bytes: Uint8Array) => String.fromCharCode(...bytes);
    const valuesText = records.map(({ value }) => latin1(value.iv) + latin1(value.ciphertext)).join("");
    const keysText = JSON.stringify(records.map(({ key }) => key));
    for (const clear of ["Quarterly", "4711", "carol@", BOB, "verified", secret.digest, twin.digest, "version"]) {
      expect(valuesText).not.toContain(clear);
    }
    for (const clear of [BOB, "carol@", "Quarterly"]) expect(keysText).not.toContain(clear);
    expect((await indexedDB.databases()).map((database) => database.name)).toEqual(["hushbox-mail"]);
    const [one, two] = records.map(({ value }) => value);
    expect(toHex(one!.iv)).not.toBe(toHex(two!.iv));
    expect(one!.iv).toHaveLength(12);
    expect(toHex(one!.ciphertext)).not.toBe(toHex(two!.ciphertext));
  });

  it.each<[string, (theirs: RawRecord, mine: RawRecord) => RawRecord]>([
    ["another identity's record under this identity's tag", (theirs, mine) => ({ key: [mine.key[0], theirs.key[1]], value: theirs.value })],
    ["this identity's record moved to another digest", (_theirs, mine) => ({ key: [mine.key[0], toHex(randomBytes(32))], value: mine.value })],
  ])("does not list %s", async (_case, plant) => {
    const alices = await open(ALICE, alice);
    const bobs = await open(BOB, bob);
    const [forAlice, forBob] = [mail("for alice"), mail("for bob")];
    await alices.addMany([forAlice], standIn);
    await bobs.addMany([forBob], standIn);
    const records = await rawRecords("messages");
    const planted = plant(records.find(({ key }) => key[1] === forAlice.digest)!, records.find(({ key }) => key[1] === forBob.digest)!);
    await changeRaw("messages", (messages) => messages.put(planted.value, planted.key));
    expect(await bobs.kept([planted.key[1]])).toEqual(new Set([planted.key[1]]));
    expect(await bobs.list()).toEqual([forBob]);
    expect(await alices.list()).toEqual([forAlice]);
  });

  it("keeps the mail a database of the first version held, which had no records beside it", async () => {
    const kept = mail("kept before the records");
    const { key, identity } = await deriveIdentityKeys(BOB, bob, "hushbox mail store v1");
    const sealed = await sealValue(key, kept.digest, { version: 1, arrivedAt: 1767225600000, position: 0, item: kept });
    const opening = indexedDB.open("hushbox-mail", 1);
    opening.onupgradeneeded = () => opening.result.createObjectStore("messages").put(sealed, [identity, kept.digest]);
    await new Promise((done) => (opening.onsuccess = done));
    opening.result.close();

    expect(await (await open(BOB, bob)).list()).toEqual([kept]);
    expect(await rawRecords("records")).toEqual([]);
  });
});
