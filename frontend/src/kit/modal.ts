// The stack of modal layers (cards and dialogs). Only the topmost layer
// takes keys and focus: Tab and Shift+Tab cycle through its controls, focus
// that strays outside it is brought back, Escape and Enter go to its
// handlers. Opening a layer moves the focus into it in the same commit that
// puts it on the page, so no script or key press can ever see a layer open
// with the focus still outside it; closing it gives the focus back to the
// element that had it before.
import { useLayoutEffect, useRef } from "preact/hooks";

export type ModalOptions = {
  // Escape: the layer's way out (closing, cancelling). Ignored while busy.
  onEscape?: () => void;
  // Enter anywhere in the layer, before the focused control sees it.
  onEnter?: (event: KeyboardEvent) => void;
  busy?: boolean;
  // The element to focus when the layer opens; by default the first element
  // marked data-autofocus, else the layer itself.
  initialFocus?: () => HTMLElement | null | undefined;
  // A layer that a page can make appear under the person's fingers or
  // pointer. Keys do nothing in it but Escape (its way out) until this many
  // milliseconds passed with no key down, counted from when it opens and
  // every key down or release since; keys held when it opened wait for
  // their release. A press of the pointer counts only once the layer has
  // been in view this long and the pointer was moved, with no button held,
  // since it opened.
  guardMs?: number;
};

type Guard = {
  ms: number;
  element: HTMLElement;
  // Keys: ignored until `keysFrom`, and while any of `held` is down; once
  // one key got through, the keys are the person's.
  keysFrom: number;
  keysArmed: boolean;
  held: Set<string>;
  // Pointer: where it first was seen with no button held, whether it moved
  // away from there since, whether the last press counts, and whether its
  // mouse down is still to come.
  pointerFrom: number;
  origin: { x: number; y: number } | null;
  moved: boolean;
  pressCounts: boolean;
  pointerDown: boolean;
  timer: ReturnType<typeof setTimeout> | undefined;
};
type Layer = { element: HTMLElement; options: { current: ModalOptions }; guard: Guard | null };

const stack: Layer[] = [];

const FOCUSABLE =
  'a[href], button, input:not([type="hidden"]), select, textarea, summary, [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

// The controls of a layer that Tab can reach, in document order.
export function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (element) =>
      !(element as HTMLButtonElement).disabled &&
      !element.closest("fieldset:disabled") &&
      !element.closest("[inert]") &&
      (element.checkVisibility?.() ?? true),
  );
}

function usable(element: Element | null | undefined): element is HTMLElement {
  return (
    element instanceof HTMLElement &&
    element.isConnected &&
    !(element as HTMLButtonElement).disabled &&
    !element.closest("fieldset:disabled")
  );
}

export function topLayer(): HTMLElement | null {
  return stack.at(-1)?.element ?? null;
}

export function isOpen(): boolean {
  return stack.length > 0;
}

// Told whenever a layer opens or closes; native views laid over the page
// (the browser view) must step aside while any layer is open.
const watchers = new Set<() => void>();
export function onLayersChanged(watcher: () => void): () => void {
  watchers.add(watcher);
  return () => watchers.delete(watcher);
}
const layersChanged = () => watchers.forEach((watcher) => watcher());

// Moves the focus into the topmost layer when it is elsewhere (or nowhere).
export function refocus(prefer?: Element | null): void {
  const top = stack.at(-1);
  if (!top) return;
  const active = document.activeElement;
  if (active && active !== document.body && top.element.contains(active)) return;
  if (usable(prefer ?? null) && top.element.contains(prefer!)) (prefer as HTMLElement).focus();
  else top.element.focus();
}

function onKeyDown(event: KeyboardEvent): void {
  const top = stack.at(-1);
  if (!top || event.defaultPrevented) return;
  const options = top.options.current;
  if (event.key === "Escape") {
    event.preventDefault();
    event.stopPropagation();
    if (!options.busy) options.onEscape?.();
  } else if (event.key === "Tab" || event.code === "Tab") {
    // (With Shift held, some keyboards map the key to ISO_Left_Tab, which
    // can come as an unidentified key with the code of Tab.)
    const items = focusables(top.element);
    event.preventDefault();
    if (items.length === 0) {
      top.element.focus();
      return;
    }
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = event.shiftKey
      ? at <= 0
        ? items.length - 1
        : at - 1
      : at < 0 || at === items.length - 1
        ? 0
        : at + 1;
    items[next].focus();
  } else if (event.key === "Enter" && !event.isComposing && options.onEnter) {
    options.onEnter(event);
  }
}

function onFocusIn(event: FocusEvent): void {
  const top = stack.at(-1);
  if (!top || !(event.target instanceof Node) || top.element.contains(event.target)) return;
  // Focus that strays out (a control behind the layer focused by code, such as
  // a menu handing the focus back as the card it opened appears) comes back to
  // the control meant to have it.
  const meant = initialFocus(top.element, top.options.current);
  if (usable(meant)) {
    meant.focus();
    return;
  }
  const items = focusables(top.element);
  (items[0] ?? top.element).focus();
}

// The keys this document has seen go down and not yet come up. A key held
// in a page's frame is not among them: its repeats, which arrive here once
// the focus moved, say so instead.
const pressed = new Set<string>();
const keyName = (event: KeyboardEvent) => event.code || event.key;

// Swallows what a guarded top layer must not act on: before any other
// listener of this document, so no control and no handler sees the key.
// A page can make the person press keys at a steady beat (a game) and ask
// for the layer in between: only a pause as long as the guard lets keys in.
function onGuardedKey(event: KeyboardEvent): void {
  if (event.type === "keydown") pressed.add(keyName(event));
  else if (event.type === "keyup") pressed.delete(keyName(event));
  const guard = stack.at(-1)?.guard;
  if (!guard || event.key === "Escape") return;
  const name = keyName(event);
  const now = performance.now();
  if (event.type === "keydown") {
    if (!guard.keysArmed && !event.repeat && guard.held.size === 0 && now >= guard.keysFrom) guard.keysArmed = true;
    if (event.repeat || !guard.keysArmed) {
      guard.held.add(name);
      guard.keysFrom = Math.max(guard.keysFrom, now + guard.ms);
    }
  }
  if (!guard.held.has(name) && guard.held.size === 0) return;
  if (event.type === "keyup" && guard.held.delete(name) && !guard.keysArmed)
    guard.keysFrom = Math.max(guard.keysFrom, now + guard.ms);
  event.preventDefault();
  event.stopImmediatePropagation();
}

// How far the pointer has to go, with no button held, to count as moved:
// more than a hand shakes while it clicks, and more than the moves of zero
// length the engine reports when what lies under a still pointer changes.
const POINTER_MOVE_PX = 8;

const pointerArmed = (guard: Guard) => guard.moved && performance.now() >= guard.pointerFrom;

// Marks the layer once a press would count (automation waits for it).
function markArmed(guard: Guard): void {
  clearTimeout(guard.timer);
  if (pointerArmed(guard)) guard.element.setAttribute("data-armed", "");
  else if (guard.moved) guard.timer = setTimeout(() => markArmed(guard), guard.pointerFrom - performance.now() + 1);
}

// A press that did not count goes nowhere: not its down, its release nor
// the click that follows. A click of detail 0 is a key's on a focused
// button (or a script's), which the key guard has already judged.
function onGuardedPointer(event: MouseEvent): void {
  const guard = stack.at(-1)?.guard;
  if (!guard) return;
  const type = event.type;
  if (type === "pointermove" || type === "mousemove" || type === "pointerup" || type === "mouseup") {
    if (event.buttons === 0) {
      const at = { x: event.clientX, y: event.clientY };
      if (!guard.origin) guard.origin = at;
      else if (!guard.moved && Math.hypot(at.x - guard.origin.x, at.y - guard.origin.y) >= POINTER_MOVE_PX) {
        guard.moved = true;
        markArmed(guard);
      }
    }
    if (type === "pointermove" || type === "mousemove") return;
  }
  // A press is judged at its first down: the pointer's, or the mouse's
  // where no pointer down came before it.
  if (type === "pointerdown") {
    guard.pressCounts = pointerArmed(guard);
    guard.pointerDown = true;
  } else if (type === "mousedown") {
    if (!guard.pointerDown) guard.pressCounts = pointerArmed(guard);
    guard.pointerDown = false;
  } else if (event.detail === 0 && (type === "click" || type === "auxclick")) return;
  if (guard.pressCounts) return;
  event.preventDefault();
  event.stopImmediatePropagation();
}

let watching = false;
function watchKeys(): void {
  if (watching || typeof window === "undefined") return;
  watching = true;
  for (const type of ["keydown", "keypress", "keyup"] as const) window.addEventListener(type, onGuardedKey, true);
  for (const type of [
    "pointermove",
    "mousemove",
    "pointerdown",
    "mousedown",
    "pointerup",
    "mouseup",
    "click",
    "auxclick",
    "dblclick",
    "contextmenu",
  ] as const)
    window.addEventListener(type, onGuardedPointer, true);
  // Keys let go while another window had the focus never come up here.
  window.addEventListener("blur", () => {
    pressed.clear();
    stack.at(-1)?.guard?.held.clear();
  });
}
watchKeys();

let listening = false;
function listen(): void {
  if (listening) return;
  listening = true;
  // Capture: the topmost layer decides before any control does.
  document.addEventListener("keydown", onKeyDown, true);
  document.addEventListener("focusin", onFocusIn, true);
}

// Makes the element behind `ref` a modal layer for as long as the component
// is mounted.
export function useModal(ref: { current: HTMLElement | null }, options: ModalOptions): void {
  const current = useRef(options);
  current.current = options;
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    listen();
    const before = document.activeElement;
    const guardMs = current.current.guardMs;
    const opened = performance.now();
    const guard: Guard | null = guardMs
      ? {
          ms: guardMs,
          element,
          keysFrom: opened + guardMs,
          keysArmed: false,
          held: new Set(pressed),
          pointerFrom: opened + guardMs,
          origin: null,
          moved: false,
          pressCounts: false,
          pointerDown: false,
          timer: undefined,
        }
      : null;
    const layer: Layer = { element, options: current, guard };
    stack.push(layer);
    const first = initialFocus(element, current.current);
    (usable(first) ? first : element).focus();
    layersChanged();
    return () => {
      const at = stack.indexOf(layer);
      if (at >= 0) stack.splice(at, 1);
      clearTimeout(guard?.timer);
      // Back to where the focus was, or into the layer that is now on top.
      const top = stack.at(-1)?.element;
      if (usable(before) && (!top || top.contains(before))) before.focus();
      else if (top) refocus();
      layersChanged();
    };
  }, []);
  // A layer whose content came after it opened (a card that was loading):
  // the focus goes on from the layer itself to the control meant to have it.
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element || document.activeElement !== element) return;
    const first = initialFocus(element, current.current);
    if (usable(first)) first.focus();
  });
}

function initialFocus(element: HTMLElement, options: ModalOptions): HTMLElement | null | undefined {
  return options.initialFocus?.() ?? element.querySelector<HTMLElement>("[data-autofocus]");
}
