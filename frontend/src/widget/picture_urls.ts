// Picture addresses for stored files and folder files: the host's own
// address when it offers one, else a blob: address of the bytes, with at
// most four reads under way at once.
import type { Call } from "./page_bridge";

const MAX_READS = 4;

export function installPictureUrls(call: Call) {
  const unanswered = new Set<string>();
  const shared = new Map<string, Promise<string>>();
  let reading = 0;
  const queue: (() => void)[] = [];

  const limited = <T>(work: () => Promise<T>): Promise<T> =>
    new Promise<T>((resolve, reject) => {
      const start = () => {
        reading++;
        work()
          .then(resolve, reject)
          .finally(() => {
            reading--;
            queue.shift()?.();
          });
      };
      if (reading < MAX_READS) start();
      else queue.push(start);
    });

  const toBlobUrl = (answer: unknown) => {
    const a = (answer ?? {}) as Record<string, unknown>;
    const base64 = typeof answer === "string" ? answer : String(a.content ?? a.data ?? "");
    const binary = atob(base64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    const mime = typeof a.mime === "string" && a.mime ? a.mime : "application/octet-stream";
    return URL.createObjectURL(new Blob([bytes], { type: mime }));
  };

  const resolveUrl = async (method: string, args: Record<string, unknown>, read: () => Promise<unknown>) => {
    if (!unanswered.has(method)) {
      try {
        const url = await call(method, args);
        if (typeof url === "string" && url) return url;
      } catch (e) {
        const message = String((e as Error)?.message ?? e);
        if (!/unknown method|not available/i.test(message)) throw e;
        unanswered.add(method);
      }
    }
    return toBlobUrl(await limited(read));
  };

  const once = (key: string, make: () => Promise<string>) => {
    let promise = shared.get(key);
    if (!promise) {
      promise = make();
      shared.set(key, promise);
      promise.catch(() => shared.delete(key));
    }
    return promise;
  };

  return {
    fileUrl: (id: number) =>
      once(`file:${id}`, () => resolveUrl("vfile_url", { id }, () => call("vfile_read", { id, encoding: "base64" }))),
    folderUrl: (folder: string, path: string) =>
      once(`folder:${folder}\u0000${path}`, () =>
        resolveUrl("folder_url", { folder, path }, () => call("folder_read", { folder, path, encoding: "base64" })),
      ),
  };
}
