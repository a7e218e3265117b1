// The message box's height and the room it leaves: the box grows with its
// text up to a limit, then scrolls, and short results (the toast) show just
// above the answer and the message box, however tall they grow.
import { useEffect } from "preact/hooks";
import type { RefObject } from "preact";

// The message box grows with its text up to this many pixels, then scrolls.
const MESSAGE_BOX_MAX = 200;

// Answers `fit`, which sizes the box to its text.
export function useBoxSize(box: RefObject<HTMLTextAreaElement>): () => void {
  const fit = () => {
    const element = box.current;
    if (!element) return;
    element.style.height = "auto";
    const limit = Math.min(MESSAGE_BOX_MAX, Math.round(window.innerHeight * 0.4));
    element.style.height = `${Math.min(element.scrollHeight, limit)}px`;
    element.style.overflowY = element.scrollHeight > limit ? "auto" : "hidden";
  };
  useEffect(() => {
    fit();
    box.current?.focus();
    window.addEventListener("resize", fit);
    return () => window.removeEventListener("resize", fit);
  }, []);
  // Short results (the toast) show just above the answer and the message
  // box, however tall they grow.
  useEffect(() => {
    const area = box.current?.closest(".composer-area");
    if (!area) return;
    const dock = () => {
      const top = area.getBoundingClientRect().top;
      document.documentElement.style.setProperty("--dock", `${Math.round(window.innerHeight - top)}px`);
    };
    dock();
    const watcher = typeof ResizeObserver === "function" ? new ResizeObserver(dock) : null;
    watcher?.observe(area);
    window.addEventListener("resize", dock);
    return () => {
      watcher?.disconnect();
      window.removeEventListener("resize", dock);
    };
  }, []);
  return fit;
}
