// A page's `alert` drawn inside its own frame. The host frame has no
// "allow-modals", so the browser's own dialog never shows: that one covered
// the whole window, and a page calling it in a loop kept the person from
// everything else. Here a new message takes the place of the one shown, the
// page goes on running, and nothing outside the frame is covered.
// `confirm` and `prompt` keep the sandbox's answers (false and null).

const BOX_STYLE =
  "all:initial;position:fixed;z-index:2147483647;left:50%;top:16px;transform:translateX(-50%);" +
  "max-width:min(480px,calc(100vw - 32px));box-sizing:border-box;padding:12px 16px;border-radius:8px;" +
  "background:var(--qemo-surface,#fff);color:var(--qemo-fg,#111);border:1px solid var(--qemo-border,#ccc);" +
  "box-shadow:0 4px 16px rgba(0,0,0,.25);font:14px/1.4 system-ui,sans-serif;display:flex;gap:12px;" +
  "align-items:flex-start";
const TEXT_STYLE =
  "all:initial;font:inherit;color:inherit;white-space:pre-wrap;overflow-wrap:anywhere;" +
  "max-height:40vh;overflow:auto;flex:1";
const BUTTON_STYLE =
  "all:initial;font:inherit;cursor:pointer;padding:4px 12px;border-radius:6px;" +
  "background:var(--qemo-accent,#2563eb);color:var(--qemo-accent-fg,#fff)";
// Long enough for any message a page shows; no page fills the screen with it.
const MAX_LENGTH = 2000;

export function installAlert() {
  let host: HTMLElement | null = null;
  let text: HTMLElement | null = null;

  const close = () => {
    host?.remove();
    host = null;
    text = null;
  };

  const show = (message: string) => {
    if (!host || !host.isConnected) {
      host = document.createElement("doskel-alert");
      host.setAttribute("role", "alertdialog");
      host.setAttribute("style", BOX_STYLE);
      const root = host.attachShadow({ mode: "closed" });
      const box = document.createElement("div");
      box.setAttribute("style", "display:flex;gap:12px;align-items:flex-start;width:100%");
      text = document.createElement("div");
      text.setAttribute("style", TEXT_STYLE);
      const ok = document.createElement("button");
      ok.type = "button";
      ok.textContent = "OK";
      ok.setAttribute("style", BUTTON_STYLE);
      ok.addEventListener("click", close);
      box.append(text, ok);
      root.append(box);
      (document.body ?? document.documentElement).append(host);
    }
    text!.textContent = message.length > MAX_LENGTH ? message.slice(0, MAX_LENGTH) + "…" : message;
  };

  window.alert = function (message?: unknown) {
    show(message === undefined ? "" : String(message));
  } as typeof window.alert;
}
