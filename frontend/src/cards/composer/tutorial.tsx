// The welcome screen's Tutorial: a short play on the real main screen with
// no model behind it. A pointer shows where to type, a request types itself
// into the message box, the built-in solar-system app comes up over the
// stage, a second request changes it (the page's "#demo" form) and the
// share button lights up. Any key or click ends it and puts the screen back
// as it was: the box's text, the focus, no frame left behind.
import { render } from "preact";
import type { Api } from "../../lib/api";
import { t } from "../../lib/i18n";
import { frontTask } from "../../lib/front_task";
import { frameAddress, type FrameSpec } from "../../lib/frame_host";
import { host } from "../../kit/host";
import { setShareLit } from "../../pages/main/share_button";

// The frames the tutorial's page is shown in, as the main window's frame
// host makes them.
export type TutorialFrames = {
  open(spec: FrameSpec): HTMLIFrameElement;
  close(element: HTMLIFrameElement): void;
};

const TYPE_MS = 28;
const MOVE_MS = 700;
export const TUTORIAL_TITLE = "Solar System";

// The tutorial playing now, as the way to end it.
let playing: (() => void) | null = null;

type Scene = {
  pointer: { x: number; y: number } | null;
  bubble: { text: string; x: number; y: number } | null;
  screen: DOMRect | null;
};

function Layer({ scene, children }: { scene: Scene; children?: preact.ComponentChildren }) {
  const { pointer, bubble, screen } = scene;
  return (
    <div class="tutorial-layer" data-tutorial role="presentation">
      <p class="tutorial-end-hint">{t("tutorial.end_hint")}</p>
      {screen && (
        <div
          class="tutorial-screen"
          style={{
            left: `${screen.left}px`,
            top: `${screen.top}px`,
            width: `${screen.width}px`,
            height: `${screen.height}px`,
          }}
        >
          {children}
        </div>
      )}
      {bubble && (
        <p class="tutorial-bubble" role="status" style={{ left: `${bubble.x}px`, top: `${bubble.y}px` }}>
          {bubble.text}
        </p>
      )}
      {pointer && (
        <svg
          class="tutorial-pointer"
          viewBox="0 0 24 24"
          width="28"
          height="28"
          aria-hidden="true"
          style={{ left: `${pointer.x}px`, top: `${pointer.y}px` }}
        >
          <path d="M4 2l15 10.5-6.6 1.2 3.9 7.3-2.8 1.5-3.9-7.3L4 20z" />
        </svg>
      )}
    </div>
  );
}

// Where a bubble goes: above a small element, inside the foot of a large
// one (the stage, whose page has its own bar at the top), kept inside the
// window.
const BUBBLE_WIDTH = 340;
const above = (rect: DOMRect, text: string) => {
  const inside = rect.top - 64 < 16;
  const x = inside ? rect.left + (rect.width - BUBBLE_WIDTH) / 2 : rect.left + 24;
  return {
    text,
    x: Math.max(16, Math.min(x, window.innerWidth - BUBBLE_WIDTH - 16)),
    y: inside ? rect.bottom - 120 : rect.top - 64,
  };
};
const centre = (rect: DOMRect) => ({ x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 });

export async function playTutorial(commands: Api, frames: TutorialFrames): Promise<void> {
  if (playing) return;
  const task = frontTask();
  const box = document.querySelector<HTMLTextAreaElement>("textarea[name=line]");
  const stage = document.querySelector<HTMLElement>("main.stage");
  if (!box || !stage) return;
  const typedBefore = box.value;
  const layer = host("tutorial-host");
  const pane = document.createElement("div");
  pane.className = "pane tutorial-pane";
  pane.innerHTML =
    '<header class="window-bar"><span class="window-title"></span></header><div class="pane-frame"></div>';
  pane.querySelector(".window-title")!.textContent = TUTORIAL_TITLE;
  const slot = pane.querySelector<HTMLElement>(".pane-frame")!;
  let frame: HTMLIFrameElement | null = null;
  let stopped = false;
  const timers = new Set<() => void>();
  const scene: Scene = { pointer: { x: window.innerWidth / 2, y: window.innerHeight / 3 }, bubble: null, screen: null };

  const draw = () => {
    if (stopped) return;
    render(
      <Layer scene={scene}>
        <div
          class="tutorial-pane-host"
          ref={(element) => {
            if (element && pane.parentElement !== element) element.appendChild(pane);
          }}
        />
      </Layer>,
      layer,
    );
  };
  const setBox = (text: string) => {
    box.value = text;
    box.dispatchEvent(new Event("input", { bubbles: true }));
  };
  // A pause that ends early when the tutorial is stopped.
  const wait = (ms: number) =>
    new Promise<void>((done) => {
      const timer = setTimeout(finish, ms);
      function finish() {
        clearTimeout(timer);
        timers.delete(finish);
        done();
      }
      timers.add(finish);
    });
  const stop = () => {
    if (stopped) return;
    stopped = true;
    playing = null;
    window.removeEventListener("keydown", onKey, true);
    window.removeEventListener("pointerdown", onPointer, true);
    for (const finish of [...timers]) finish();
    if (frame) frames.close(frame);
    render(null, layer);
    setShareLit(false);
    setBox(typedBefore);
    box.focus();
  };
  function onKey(event: KeyboardEvent) {
    event.preventDefault();
    event.stopPropagation();
    stop();
  }
  function onPointer(event: PointerEvent) {
    event.preventDefault();
    event.stopPropagation();
    stop();
  }
  playing = stop;
  window.addEventListener("keydown", onKey, true);
  window.addEventListener("pointerdown", onPointer, true);

  const show = (page: string, demo: boolean) => {
    const next = frames.open({ task, window: 0, id: page, title: TUTORIAL_TITLE });
    if (demo) next.src = `${frameAddress(page)}#demo`;
    if (frame) frames.close(frame);
    frame = next;
    slot.appendChild(next);
  };
  const typeRequest = async (text: string) => {
    for (let n = 1; n <= text.length && !stopped; n++) {
      setBox(text.slice(0, n));
      await wait(TYPE_MS);
    }
  };
  const point = async (rect: DOMRect, text: string) => {
    scene.pointer = centre(rect);
    scene.bubble = above(rect, text);
    draw();
    await wait(MOVE_MS);
  };

  // The page is asked for once; without it the play goes on with no app.
  const page = await commands.tutorial_app({ task }).catch(() => null);
  if (stopped) return;
  draw();
  setBox("");
  await wait(400);
  await point(box.getBoundingClientRect(), t("tutorial.type_here"));
  await wait(900);
  await typeRequest(t("tutorial.request_build"));
  await wait(700);
  if (stopped) return;
  setBox("");
  scene.screen = stage.getBoundingClientRect();
  if (page) show(page, false);
  await point(stage.getBoundingClientRect(), t("tutorial.app_up"));
  await wait(3800);
  if (stopped) return;
  await point(box.getBoundingClientRect(), t("tutorial.change_it"));
  await wait(600);
  await typeRequest(t("tutorial.request_change"));
  await wait(700);
  if (stopped) return;
  setBox("");
  if (page) show(page, true);
  await point(stage.getBoundingClientRect(), t("tutorial.changed"));
  await wait(3800);
  if (stopped) return;
  setShareLit(true);
  await wait(50);
  const share = document.querySelector<HTMLElement>(".composer-share");
  await point((share ?? box).getBoundingClientRect(), t("tutorial.share"));
  await wait(3600);
  if (stopped) return;
  scene.pointer = null;
  scene.bubble = above(box.getBoundingClientRect(), t("tutorial.your_turn"));
  draw();
  await wait(4000);
  stop();
}

export function TutorialButton({ commands, frames }: { commands: Api; frames: TutorialFrames }) {
  return (
    <button type="button" class="tutorial-start" name="tutorial" onClick={() => void playTutorial(commands, frames)}>
      <span aria-hidden="true">▶ </span>
      {t("tutorial.start")}
    </button>
  );
}
