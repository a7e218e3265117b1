// What the jsdom tests share: the front end's code bundled for a page, and
// the waits for what a page does later.
import { build } from "esbuild";

// `entry` is module source run from the checkout's root; the bundle is a
// script to `eval` in a jsdom window, so whatever it puts on `window` is
// what the test reaches.
export async function bundleForPage(entry) {
  const built = await build({
    stdin: { contents: entry, resolveDir: process.cwd(), loader: "ts" },
    bundle: true,
    format: "iife",
    write: false,
    jsx: "automatic",
    jsxImportSource: "preact",
  });
  return built.outputFiles[0].text;
}

// The module at `file` (from the checkout's root) with what it imports,
// loaded in Node itself.
export async function importBundled(file) {
  const built = await build({ entryPoints: [file], bundle: true, format: "esm", write: false });
  return import("data:text/javascript," + encodeURIComponent(built.outputFiles[0].text));
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Time for events and renders already under way to be handled.
export const settle = (ms = 20) => sleep(ms);

export async function until(condition, ms = 10000) {
  const end = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${condition}`);
    await sleep(5);
  }
}
