// The identity's sealed database as anyone reading the web view's files
// would find it, and changed as anyone writing them could change it.
import type { SealedStoreName, SealedValue } from "../sealedDatabase";

export interface RawRecord {
  key: [string, string];
  value: SealedValue;
}

export async function rawRecords(store: SealedStoreName): Promise<RawRecord[]> {
  const database = await result(indexedDB.open("hushbox-mail"));
  try {
    const records = database.transaction(store).objectStore(store);
    const [keys, values] = await Promise.all([result(records.getAllKeys()), result(records.getAll())]);
    return keys.map((key, index) => ({ key: key as [string, string], value: values[index] }));
  } finally {
    database.close();
  }
}

export async function changeRaw(store: SealedStoreName, change: (records: IDBObjectStore) => void): Promise<void> {
  const database = await result(indexedDB.open("hushbox-mail"));
  try {
    const transaction = database.transaction(store, "readwrite");
    change(transaction.objectStore(store));
    await new Promise((done) => (transaction.oncomplete = done));
  } finally {
    database.close();
  }
}

function result<Value>(request: IDBRequest<Value>): Promise<Value> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}
