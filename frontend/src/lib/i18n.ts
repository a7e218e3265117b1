// Every text the front end shows goes through `t`. English is the only
// locale so far; a missing key shows the key itself, so a gap is visible.
const english: Record<string, string> = {
  "app.title": "Doskel",
  "session.restart": "Doskel could not start its session. Please restart the application.",
};

export function t(key: string, values: Record<string, string | number> = {}): string {
  const text = english[key] ?? key;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
}
