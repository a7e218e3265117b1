// Pictures of the page for the gallery and snapshots of it for printing,
// both made inside the page on the host's request.
import type { Send } from "./page_bridge";

type Handlers = Map<string, (m: Record<string, unknown>) => void>;

const canvasPicture = (live: HTMLCanvasElement, doc: Document) => {
  const img = doc.createElement("img");
  try {
    img.src = live.toDataURL("image/png");
  } catch {
    // A tainted canvas leaves an empty picture of the same size.
  }
  img.width = live.width;
  img.height = live.height;
  const style = live.getAttribute("style");
  if (style) img.setAttribute("style", style);
  if (live.className) img.className = live.className;
  if (live.id) img.id = live.id;
  return img;
};

// The live canvases in document order, matched with the copy's.
const replaceCanvases = (copy: Element) => {
  const live = Array.from(document.querySelectorAll("canvas"));
  Array.from(copy.querySelectorAll("canvas")).forEach((c, i) => {
    if (live[i]) c.replaceWith(canvasPicture(live[i], copy.ownerDocument));
    else c.remove();
  });
};

// The kit's style sheet is linked, not inline: a copy drawn or printed away
// from the page's origin carries the rules of its linked sheets inline.
const inlineLinkedSheets = (copy: Element) => {
  const selector = 'link[rel~="stylesheet"]';
  const live = Array.from(document.querySelectorAll(selector)) as HTMLLinkElement[];
  Array.from(copy.querySelectorAll(selector)).forEach((link, i) => {
    const sheet = live[i]?.sheet;
    if (!sheet) return;
    try {
      const style = copy.ownerDocument.createElement("style");
      style.textContent = Array.from(sheet.cssRules, (r) => r.cssText).join("\n");
      link.replaceWith(style);
    } catch {
      // A sheet of another origin cannot be read and stays linked.
    }
  });
};

const drop = (copy: Element, selector: string) => copy.querySelectorAll(selector).forEach((e) => e.remove());

export async function capturePage(w = 320, h = 200): Promise<string | null> {
  const copy = document.documentElement.cloneNode(true) as HTMLElement;
  inlineLinkedSheets(copy);
  replaceCanvases(copy);
  drop(copy, "script,iframe,frame,video");
  const width = Math.max(1, window.innerWidth);
  const height = Math.max(1, window.innerHeight);
  const xml = new XMLSerializer().serializeToString(copy);
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}">` +
    `<foreignObject x="0" y="0" width="100%" height="100%">${xml}</foreignObject></svg>`;
  const img = new Image();
  img.width = width;
  img.height = height;
  await new Promise<void>((resolve, reject) => {
    img.onload = () => resolve();
    img.onerror = () => reject(new Error("The page could not be drawn."));
    img.src = "data:image/svg+xml;charset=utf-8," + encodeURIComponent(svg);
  });
  const canvas = document.createElement("canvas");
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  const bg = document.body ? getComputedStyle(document.body).backgroundColor : "";
  ctx.fillStyle = !bg || bg === "transparent" || /rgba\(.*,\s*0\)$/.test(bg) ? "#ffffff" : bg;
  ctx.fillRect(0, 0, w, h);
  const scale = Math.max(w / width, h / height);
  ctx.drawImage(img, (w - width * scale) / 2, (h - height * scale) / 2, width * scale, height * scale);
  const webp = canvas.toDataURL("image/webp", 0.5);
  return webp.startsWith("data:image/webp") ? webp : canvas.toDataURL("image/jpeg", 0.5);
}

const blobPictureAsPng = (live: HTMLImageElement) => {
  const c = document.createElement("canvas");
  c.width = live.naturalWidth;
  c.height = live.naturalHeight;
  c.getContext("2d")?.drawImage(live, 0, 0);
  return c.toDataURL("image/png");
};

export function snapshotPage(): string {
  const copy = document.documentElement.cloneNode(true) as HTMLElement;
  // Form fields keep what was typed: the copy has only the markup's values.
  const liveFields = Array.from(document.querySelectorAll("input,textarea,select"));
  Array.from(copy.querySelectorAll("input,textarea,select")).forEach((field, i) => {
    const live = liveFields[i] as HTMLInputElement & HTMLSelectElement & HTMLTextAreaElement;
    if (!live) return;
    if (field instanceof HTMLTextAreaElement || field.tagName === "TEXTAREA") field.textContent = live.value;
    else if (field.tagName === "SELECT")
      Array.from((field as HTMLSelectElement).options).forEach((o, k) => {
        if (live.options[k]?.selected) o.setAttribute("selected", "");
        else o.removeAttribute("selected");
      });
    else {
      const type = (live.type || "").toLowerCase();
      if (type === "checkbox" || type === "radio") {
        if (live.checked) field.setAttribute("checked", "");
        else field.removeAttribute("checked");
      } else if (type !== "file" && type !== "password") field.setAttribute("value", live.value);
    }
  });
  // Rules a script added to an empty style element live only in its sheet.
  const liveStyles = Array.from(document.querySelectorAll("style"));
  Array.from(copy.querySelectorAll("style")).forEach((style, i) => {
    const live = liveStyles[i];
    if (!live || live.textContent?.trim() || !live.sheet) return;
    try {
      style.textContent = Array.from(live.sheet.cssRules, (r) => r.cssText).join("\n");
    } catch {
      // A sheet that cannot be read stays as it is.
    }
  });
  inlineLinkedSheets(copy);
  const liveImages = Array.from(document.querySelectorAll("img"));
  Array.from(copy.querySelectorAll("img")).forEach((img, i) => {
    const live = liveImages[i];
    if (!live || !live.src.startsWith("blob:") || !live.complete || !live.naturalWidth) return;
    try {
      img.setAttribute("src", blobPictureAsPng(live));
    } catch {
      // Left as it was.
    }
  });
  replaceCanvases(copy);
  drop(copy, "script,iframe,frame,video,audio,noscript");
  return "<!doctype html>" + copy.outerHTML;
}

const WEBGL = new Set(["webgl", "webgl2", "experimental-webgl", "experimental-webgl2"]);

export function installPictures(send: Send, handlers: Handlers) {
  // A WebGL canvas is readable only while its drawing buffer is kept.
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, type: string, options?: unknown) {
    if (WEBGL.has(type)) options = { ...((options as object) ?? {}), preserveDrawingBuffer: true };
    return (getContext as (t: string, o?: unknown) => RenderingContext | null).call(this, type, options);
  } as typeof getContext;

  handlers.set("capture", (m) => {
    const w = Number(m.w) > 0 ? Math.round(Number(m.w)) : 320;
    const h = Number(m.h) > 0 ? Math.round(Number(m.h)) : 200;
    capturePage(w, h).then(
      (data) => send({ __brisel: "captured", id: m.id, data }),
      () => send({ __brisel: "captured", id: m.id, data: null }),
    );
  });
  handlers.set("snapshot", (m) => {
    let html: string | null = null;
    try {
      html = snapshotPage();
    } catch {
      html = null;
    }
    send({ __brisel: "snapshotted", id: m.id, html });
  });
}
