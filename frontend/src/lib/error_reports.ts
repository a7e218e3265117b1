// Reports the page's own uncaught errors and unhandled promise rejections to
// the back end's error reporter. Reporting never raises an error of its own.

import type { Api } from "./api";

type Reporter = Pick<Api, "report_error">;

function report(commands: Reporter, kind: string, message: string, stack: string | undefined, context: string): void {
  if (!message || message.includes("ResizeObserver loop")) return;
  try {
    commands.report_error(stack ? { kind, message, context, stack } : { kind, message, context }).catch(() => {});
  } catch {
    // nothing: a report that cannot be made is dropped
  }
}

export function installErrorReports(commands: Reporter, target: Window = window): void {
  target.addEventListener("error", (event: ErrorEvent) => {
    const error = event.error as { stack?: unknown } | undefined;
    const context = event.filename ? `${event.filename}:${event.lineno}:${event.colno}` : "";
    const stack = typeof error?.stack === "string" ? error.stack : undefined;
    report(commands, "ui", event.message || String(event.error ?? ""), stack, context);
  });
  target.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    const reason = event.reason as { message?: unknown; stack?: unknown } | undefined;
    const message = typeof reason?.message === "string" ? reason.message : String(reason);
    const stack = typeof reason?.stack === "string" ? reason.stack : undefined;
    report(commands, "ui", message, stack, "unhandled promise rejection");
  });
}

// An error an app page sent to its window: "app" for the app's own page,
// "app window" for one of its extra windows.
export function reportWidgetError(commands: Reporter, message: string, context: "app" | "app window"): void {
  report(commands, "widget", message, undefined, context);
}
