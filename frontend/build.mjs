// Bundles the front end into one folder and writes the GResource manifest
// that lists every file in it. Usage: node frontend/build.mjs <out-dir>
import { build } from "esbuild";
import { cpSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const out = process.argv[2] ?? join(here, "..", "build", "frontend", "dist");
rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });

// One bundle per page (each page's HTML lives in public/), and the one style
// sheet that every page links, app.css.
const entries = Object.fromEntries(
  readdirSync(join(here, "src", "pages"))
    .filter((f) => f.endsWith(".ts") || f.endsWith(".tsx"))
    .map((f) => [f.replace(/\.tsx?$/, ""), join(here, "src", "pages", f)]),
);
entries.app = join(here, "src", "styles", "app.css");

// A language bundled into a page is one string handed to JSON.parse: the
// engine reads JSON text much faster than the same object as script, and
// the main page's start waits for its bundle to be read.
const jsonText = {
  name: "json-text",
  setup(b) {
    b.onLoad({ filter: /[\\/]locales[\\/][^\\/]+\.json$/ }, (args) => ({
      contents: `export default JSON.parse(${JSON.stringify(JSON.stringify(JSON.parse(readFileSync(args.path, "utf8"))))});`,
      loader: "js",
    }));
  },
};

// Each page loads its bundle as a module script: a classic script's bundle
// is one wrapping function, which the engine parses a second time when it
// runs; a module's top level is parsed once (the main page's script runs
// in a third of the time).
await build({
  entryPoints: entries,
  bundle: true,
  outdir: out,
  format: "esm",
  target: "es2020",
  minify: true,
  sourcemap: false,
  jsx: "automatic",
  jsxImportSource: "preact",
  plugins: [jsonText],
  logLevel: "warning",
});

// The shared data rules as one module of their own with no imports, so that a
// relay running under Node applies the very file the data host does.
await build({
  entryPoints: [join(here, "src", "data", "rules.ts")],
  bundle: true,
  outfile: join(out, "data", "rules.mjs"),
  format: "esm",
  target: "es2020",
  logLevel: "warning",
});

if (existsSync(join(here, "public"))) cpSync(join(here, "public"), out, { recursive: true });
// The interface languages, each fetched by the page when it is chosen.
cpSync(join(here, "locales"), join(out, "locales"), { recursive: true });

// What the "widget" scheme puts into and serves beside generated pages: the
// page bridge and reveal scripts, the OpenUI bundle, and the SoundFont
// synthesiser with its audio-worklet processor exactly as the package ships it.
const widgetOut = join(out, "widget");
const widgetScript = (entry, file, format = "iife") =>
  build({
    entryPoints: [join(here, "src", "widget", entry)],
    bundle: true,
    outfile: join(widgetOut, file),
    format,
    target: "es2020",
    minify: true,
    legalComments: "none",
    logLevel: "warning",
  });
await widgetScript("page_bridge.ts", "bridge.js");
await widgetScript("reveal.ts", "reveal.js");
await widgetScript("openui.ts", "_openui.js");
await widgetScript("qemo.ts", "helper.js");
for (const sheet of ["tokens.css", "blocks.css"]) cpSync(join(here, "src", "widget", sheet), join(widgetOut, sheet));
await build({
  entryPoints: [join(here, "..", "node_modules", "spessasynth_lib", "dist", "index.js")],
  bundle: true,
  outfile: join(widgetOut, "_synth.js"),
  format: "esm",
  target: "es2020",
  minify: true,
  logLevel: "warning",
});
cpSync(
  join(here, "..", "node_modules", "spessasynth_lib", "dist", "spessasynth_processor.min.js"),
  join(widgetOut, "_synth_worklet.js"),
);

// GUN with SEA for the window's data host of shared page data, with the
// IndexedDB store it keeps its copy in, as the package ships them.
const gunFiles = ["gun.js", "sea.js", "lib/radix.js", "lib/radisk.js", "lib/store.js", "lib/rindexed.js"];
for (const file of gunFiles)
  cpSync(join(here, "..", "node_modules", "gun", file), join(out, "vendor", "gun", file), { recursive: true });

// The phone clients' hidden data host page, beside the bundle and not in it:
// GUN, SEA and their stores combined in one script, then the page's calls.
const phone = join(out, "..", "datahost");
rmSync(phone, { recursive: true, force: true });
mkdirSync(phone, { recursive: true });
writeFileSync(
  join(phone, "doskel-data-host.js"),
  gunFiles.map((file) => readFileSync(join(here, "..", "node_modules", "gun", file), "utf8")).join("\n;\n"),
);
await build({
  entryPoints: [join(here, "src", "data", "datahost.ts")],
  bundle: true,
  outfile: join(phone, "datahost.js"),
  format: "iife",
  target: "es2020",
  minify: true,
  logLevel: "warning",
});
cpSync(join(here, "src", "data", "datahost.html"), join(phone, "datahost.html"));

const files = [];
(function walk(dir) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) walk(path);
    else if (!name.endsWith(".gresource.xml")) files.push(relative(out, path));
  }
})(out);
files.sort();
const xml = [
  '<?xml version="1.0" encoding="UTF-8"?>',
  "<gresources>",
  '  <gresource prefix="/app/doskel/frontend">',
  ...files.map((f) => `    <file>${f}</file>`),
  "  </gresource>",
  "</gresources>",
  "",
].join("\n");
writeFileSync(join(out, "frontend.gresource.xml"), xml);
