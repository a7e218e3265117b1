// The last status and settings views the back end answered. Cards draw from
// them, and a control whose command fails goes back to their values.
export type ProviderEntry = { id: string; label: string; logged_in: boolean };

export type StatusView = {
  version: string;
  provider: string | null;
  multitask: boolean;
  auto_fix: boolean;
  coach: boolean;
  coach_ask: boolean;
  coach_clarifier: boolean;
  stub_app_images: boolean;
  error_reports: boolean;
  inbox_check_minutes: number;
  web_image_kb: number;
  language: string | null;
  storage: string;
  offline: boolean;
  role: string;
  providers: ProviderEntry[];
  [key: string]: unknown;
};

export type SettingsView = {
  window_columns: number;
  saved_apps: number;
  library_path: string;
  storage: string;
  allowed_hosts: string[];
  max_upload_mb: number;
};

export type Call = (name: string, args?: Record<string, unknown>) => Promise<unknown>;

type Listener = () => void;
const listeners = new Set<Listener>();
let status: StatusView | null = null;

export function currentStatus(): StatusView | null {
  return status;
}

export function applyStatus(view: unknown): StatusView {
  status = view as StatusView;
  if (status.language) document.documentElement.lang = status.language;
  else document.documentElement.lang = "en";
  for (const listener of [...listeners]) listener();
  return status;
}

export function onStatus(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export async function refreshStatus(call: Call): Promise<StatusView> {
  return applyStatus(await call("get_status"));
}

// A number from a field, rounded and held to its range.
export function held(value: number, low: number, high: number): number {
  if (!Number.isFinite(value)) return low;
  return Math.min(high, Math.max(low, Math.round(value)));
}
