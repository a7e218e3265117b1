// A page's `storage_get` / `storage_set` answered from local storage under
// the key its host chose. Values are stored as JSON; a value that no longer
// parses reads as null, and null or undefined removes the key.
export function answerStorage(storage: Storage, key: string, method: string, args: Record<string, unknown>): unknown {
  if (method === "storage_get") {
    const text = storage.getItem(key);
    if (text === null) return null;
    try {
      return JSON.parse(text);
    } catch {
      return null;
    }
  }
  try {
    if (args.value === null || args.value === undefined) storage.removeItem(key);
    else storage.setItem(key, JSON.stringify(args.value));
  } catch {
    throw "Storage is unavailable or full.";
  }
  return null;
}
