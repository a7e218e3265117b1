// What a typed request carries besides its text: the errors the app on
// screen reported since the last request, the look and the language in use.
import type { SendMessageArgs } from "./api";
import { frontTask } from "./front_task";
import type { RequestFlags } from "./request_flags";

const MAX_ERRORS = 8;
const MAX_ERROR_CHARS = 500;
let errors: string[] = [];

// Keeps an error the app on screen reported; window 0 is the app itself,
// the errors of extra windows carry the window's number.
export function noteWidgetError(window: number, text: string): void {
  if (errors.length >= MAX_ERRORS) return;
  const cut = Array.from(text).slice(0, MAX_ERROR_CHARS).join("");
  errors.push(window > 0 ? `window ${window}: ${cut}` : cut);
}

// The errors to send with the next request; `forget` once it was taken.
export function pendingWidgetErrors(): { errors: string[]; forget: () => void } {
  const taken = [...errors];
  // Errors are only ever added at the end, so what came meanwhile stays.
  return { errors: taken, forget: () => void (errors = errors.slice(taken.length)) };
}

let themeDescriber: (() => string) | null = null;

// The main window's theme state describes the theme once it is running.
export function setThemeDescriber(describe: () => string) {
  themeDescriber = describe;
}

// A description of the look in use, for the model to match.
export function themeBrief(): string {
  if (themeDescriber) return themeDescriber();
  const dark = typeof matchMedia === "function" && matchMedia("(prefers-color-scheme: dark)").matches;
  return `Doskel's default theme, in its ${dark ? "dark" : "light"} colours.`;
}

// send_message's arguments for a request of the task in front, with the
// flags its typed forms set (none for a plain text); nothing is attached yet.
export function requestArgs(
  request: string | RequestFlags,
  widgetErrors: string[],
  language: string | null,
): SendMessageArgs {
  const flags = typeof request === "string" ? null : request;
  return {
    task: frontTask(),
    text: flags ? flags.text : (request as string),
    widgetErrors,
    skipCache: flags?.skipCache ?? false,
    inWindow: flags?.inWindow ?? false,
    shell: false,
    stats: flags?.stats ?? false,
    scholar: false,
    office: false,
    // The usage report is drawn in the system's look, not the app's.
    theme: flags?.stats ? null : themeBrief(),
    language,
    place: flags?.place ?? null,
    window: flags?.window ?? 0,
    documents: [],
    images: [],
    sheets: [],
    likeApps: flags?.likeApps ?? [],
  };
}
