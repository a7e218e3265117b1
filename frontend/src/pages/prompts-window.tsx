// The prompts panel's page: the prompts behind the app on screen, to copy
// or to put back into the main window's message box. It slides in from the
// right once drawn and slides out before the window goes.
import { render } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { commandsOver, type PromptsContent, type PromptsItem } from "../lib/api";
import { invoke } from "../lib/bridge";
import { listen } from "../lib/events";
import { PROMPTS_CHANNEL, USE_EVENT } from "../prompts/channel";

// This window's calls carry no token: only the panel may make them.
const commands = commandsOver((name, args) => invoke(name, args));
const channel = typeof BroadcastChannel === "function" ? new BroadcastChannel(PROMPTS_CHANNEL) : null;

const SLIDE_OUT_LIMIT_MS = 400;
const COPIED_MS = 1500;

let leaving = false;
let reduced = false;

// Leaving happens once, whatever asked for it; a minimised window ends no
// transition, so the close does not wait on one past the limit.
function leave() {
  if (leaving) return;
  leaving = true;
  const close = () => void commands.prompts_window_close().catch(() => undefined);
  const panel = document.querySelector<HTMLElement>(".prompts-panel");
  if (reduced || !panel) {
    close();
    return;
  }
  let done = false;
  const finish = () => {
    if (done) return;
    done = true;
    close();
  };
  panel.addEventListener("transitionend", finish, { once: true });
  setTimeout(finish, SLIDE_OUT_LIMIT_MS);
  panel.classList.remove("in");
}

function applyTheme(content: PromptsContent) {
  const root = document.documentElement;
  for (const [name, value] of Object.entries(content.theme?.tokens ?? {})) {
    if (name.startsWith("--")) root.style.setProperty(name, value);
  }
  root.style.colorScheme = content.theme?.dark ? "dark" : "light";
  root.classList.toggle("dark", content.theme?.dark === true);
  reduced = content.reduced === true;
  root.classList.toggle("reduced", reduced);
  document.title = content.title;
}

async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const area = document.createElement("textarea");
    area.value = text;
    document.body.appendChild(area);
    area.select();
    const copied = document.execCommand("copy");
    area.remove();
    return copied;
  }
}

function PromptRow({ text, follow, labels }: { text: string; follow: boolean; labels: PromptsContent["labels"] }) {
  const [copyState, setCopyState] = useState<"idle" | "copied" | "failed">("idle");
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async () => {
    setCopyState((await copyText(text)) ? "copied" : "failed");
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopyState("idle"), COPIED_MS);
  };
  const use = () => {
    channel?.postMessage({ event: USE_EVENT, payload: text });
    leave();
  };
  return (
    <li class={follow ? "prompt-row follow" : "prompt-row"}>
      <p class="prompt-text">{text}</p>
      <div class="prompt-actions">
        <button type="button" class="button" onClick={() => void copy()} aria-live="polite">
          {copyState === "copied" ? labels.copied : copyState === "failed" ? labels.copy_failed : labels.copy}
        </button>
        <button type="button" class="button primary" onClick={use}>
          {labels.use}
        </button>
      </div>
    </li>
  );
}

function Item({ item, labels }: { item: PromptsItem; labels: PromptsContent["labels"] }) {
  if ("credit" in item) return <li class="prompt-credit">{item.credit}</li>;
  return <PromptRow text={item.p} follow={item.follow === true} labels={labels} />;
}

function Panel({ content, onDrawn }: { content: PromptsContent; onDrawn: () => void }) {
  useEffect(onDrawn, []);
  return (
    <section class="prompts-panel" role="dialog" aria-labelledby="prompts-title">
      <header class="prompts-head">
        <h1 id="prompts-title">{content.title}</h1>
        {content.sub ? <p class="prompts-sub">{content.sub}</p> : null}
      </header>
      <ol class="prompts-list">
        {(content.items ?? []).map((item, i) => (
          <Item key={i} item={item} labels={content.labels} />
        ))}
      </ol>
      <footer class="prompts-foot">
        <button type="button" class="button primary prompts-done" onClick={leave}>
          {content.labels.close}
        </button>
      </footer>
    </section>
  );
}

const root = document.getElementById("root")!;
let shown = false;

function draw(content: PromptsContent) {
  applyTheme(content);
  render(
    <Panel
      content={content}
      onDrawn={() => {
        if (shown) return;
        shown = true;
        void commands.prompts_window_show().then(() => {
          // The first frame paints the panel outside the window; the
          // second starts the slide.
          requestAnimationFrame(() =>
            requestAnimationFrame(() => {
              document.querySelector(".prompts-panel")?.classList.add("in");
              document.querySelector<HTMLElement>(".prompts-done")?.focus();
            }),
          );
        });
      }}
    />,
    root,
  );
}

document.addEventListener("keydown", (e) => {
  if (e.key === "Escape") {
    e.preventDefault();
    leave();
  }
});
listen("prompts://content", (payload) => {
  if (payload && typeof payload === "object") draw(payload as PromptsContent);
});
listen("prompts://close", () => leave());

commands.prompts_window_load().then((answer) => {
  if (!answer.transparent) document.body.classList.add("opaque");
  if (answer.content) draw(answer.content);
  else void commands.prompts_window_close();
});
