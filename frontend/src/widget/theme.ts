// The live theme: the host's tokens become the page's `--qemo-*` properties.
// A token with another name, or a value that could break out of its
// declaration, is dropped on its own.
const NAME = /^--qemo-[a-z0-9-]+$/;
const VALUE = /^[^;{}<>\\@]{0,300}$/;

export function themeStyle(dark: boolean, tokens: unknown): string {
  let declarations = "";
  if (tokens && typeof tokens === "object")
    for (const [name, value] of Object.entries(tokens as Record<string, unknown>))
      if (NAME.test(name) && typeof value === "string" && value !== "" && VALUE.test(value))
        declarations += `${name}:${value};`;
  // Without specificity, so that a page's own colour scheme (a rule or the
  // color-scheme meta element) and its own rules stay in force.
  return (
    `:where(:root:not(:has(meta[name="color-scheme" i]))){color-scheme:${dark ? "dark" : "light"}}` +
    `:where(:root){${declarations}}`
  );
}

export function installTheme(handlers: Map<string, (m: Record<string, unknown>) => void>) {
  handlers.set("theme", (m) => {
    const dark = m.dark === true;
    let style = document.getElementById("qemo-theme");
    if (!style) {
      style = document.createElement("style");
      style.id = "qemo-theme";
      (document.head ?? document.documentElement).appendChild(style);
    }
    style.textContent = themeStyle(dark, m.tokens);
    document.documentElement.setAttribute("data-qemo-mode", dark ? "dark" : "light");
    for (const name of ["doskel-theme", "brisel-theme"])
      window.dispatchEvent(new CustomEvent(name, { detail: { dark } }));
  });
}
