// Puts the real values of privacy placeholders back on screen. Only what is
// shown changes: the page's scripts keep the placeholders.
const PLACEHOLDER = /\[[a-z]{2,8}-[0-9a-f]{8,16}\]/g;
const ATTRIBUTES = ["title", "alt", "placeholder", "aria-label", "value", "label"];
const SKIP = new Set(["SCRIPT", "STYLE", "NOSCRIPT", "TEMPLATE"]);

(() => {
  const w = window as unknown as { __qemoReveal?: Record<string, string> };
  const map = w.__qemoReveal ?? {};
  w.__qemoReveal = undefined;
  const reveal = (text: string) => text.replace(PLACEHOLDER, (p) => (Object.hasOwn(map, p) ? map[p] : p));
  const skipped = (node: Node) => {
    for (let p = node.parentElement; p; p = p.parentElement) if (SKIP.has(p.tagName)) return true;
    return false;
  };
  const text = (node: Node) => {
    if (skipped(node)) return;
    const value = node.nodeValue ?? "";
    const shown = reveal(value);
    if (shown !== value) node.nodeValue = shown;
  };
  const attribute = (el: Element, name: string) => {
    const value = el.getAttribute(name);
    if (value === null) return;
    const shown = reveal(value);
    if (shown !== value) el.setAttribute(name, shown);
  };
  const walk = (root: Node) => {
    if (root.nodeType === Node.TEXT_NODE) return text(root);
    if (root.nodeType !== Node.ELEMENT_NODE && root.nodeType !== Node.DOCUMENT_NODE) return;
    if (root.nodeType === Node.ELEMENT_NODE) {
      if (SKIP.has((root as Element).tagName)) return;
      for (const name of ATTRIBUTES) attribute(root as Element, name);
    }
    for (const child of Array.from(root.childNodes)) walk(child);
  };
  const start = () => {
    walk(document);
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === "childList") r.addedNodes.forEach(walk);
        else if (r.type === "characterData") text(r.target);
        else if (r.type === "attributes" && r.attributeName) attribute(r.target as Element, r.attributeName);
      }
    }).observe(document, {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
      attributeFilter: ATTRIBUTES,
    });
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
