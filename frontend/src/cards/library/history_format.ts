// How the versions panel, the trash and the request history write sizes,
// dates and costs.
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1).replace(/\.0$/, "")} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1).replace(/\.0$/, "")} MB`;
}

// Unix seconds as the person's local date and time.
export function formatTime(seconds: number): string {
  return new Date(seconds * 1000).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

export function formatDay(seconds: number): string {
  return new Date(seconds * 1000).toLocaleDateString(undefined, { dateStyle: "medium" });
}

export function formatSeconds(ms: number): string {
  return (ms / 1000).toFixed(1);
}

// The texts a gallery publisher shared: a list of texts, or an object whose
// `prompts` is one; anything else shares none.
export function sharedPrompts(value: unknown): { by: string | null; prompts: string[] } {
  const texts = (list: unknown) => (Array.isArray(list) ? list.filter((p): p is string => typeof p === "string") : []);
  if (Array.isArray(value)) return { by: null, prompts: texts(value) };
  if (value && typeof value === "object") {
    const record = value as { by?: unknown; prompts?: unknown };
    return { by: typeof record.by === "string" ? record.by : null, prompts: texts(record.prompts) };
  }
  return { by: null, prompts: [] };
}
