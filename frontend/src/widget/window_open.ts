// New windows: web addresses open in the in-app browser view; other windows
// close themselves once their opener is gone. Files dropped on the page that
// it did not handle are refused instead of replacing the page.
import type { Call } from "./page_bridge";

export function installWindowOpen(call: Call) {
  const native = window.open.bind(window);
  const named = new Map<string, Window>();
  const opened = new Set<Window>();

  window.open = function (url?: string | URL, target?: string, features?: string) {
    const address = url === undefined || url === null ? "" : String(url);
    if (/^https?:\/\//i.test(address)) {
      void call("browse", { url: address }).catch(() => {});
      return null;
    }
    const name = target === undefined ? "" : String(target);
    if (!address && name && !name.startsWith("_")) {
      const open = named.get(name);
      if (open && !open.closed) return open;
    }
    const w = native(address || "about:blank", target, features);
    if (!w) return w;
    opened.add(w);
    if (name && !name.startsWith("_")) named.set(name, w);
    try {
      // Runs in the new window's own context, so it outlives this page.
      (w as Window & typeof globalThis).eval(
        "setInterval(function(){try{if(!window.opener||window.opener.closed)window.close()}catch(e){window.close()}},500)",
      );
    } catch {
      // A window of another origin closes with its opener anyway.
    }
    return w;
  } as typeof window.open;

  window.addEventListener("pagehide", () => {
    for (const w of opened)
      try {
        w.close();
      } catch {
        // already gone
      }
  });

  const refuse = (event: DragEvent) => {
    if (event.defaultPrevented) return;
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = "none";
  };
  window.addEventListener("dragover", refuse);
  window.addEventListener("drop", refuse);
}
