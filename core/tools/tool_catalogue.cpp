// The tools as the model reads them. Descriptions and schemas are the
// contract with the executors and the prompt blocks, so they are data here,
// written once, and turned into records on each call.
#include "core/tools/tool_catalogue.hpp"

#include <array>
#include <string_view>

namespace doskel::core {
namespace {

// Which offering a tool belongs to: the built-in set, or one a turn adds
// under its own condition.
enum class Group { Builtin, RenderOpenui, Citations, Invites, ReferenceApp, ToolRequests };

struct CatalogueEntry {
  std::string_view name;
  Group group;
  bool eager_input;
  std::string_view description;
  std::string_view schema;
};

// The 30 built-in tools in offering order, then the tools a turn adds under
// conditions.
constexpr std::array<CatalogueEntry, 40>
    kCatalogue{
        {
            {"render_ui", Group::Builtin, true,
             R"d(Show an interface to the user. Replaces whatever is currently on screen. The html must be a complete, self-contained HTML document (inline CSS and JS). See the system prompt for the sandbox rules and the window.doskel bridge.)d",
             R"s({"properties":{"html":{"description":"The complete HTML document.","type":"string"},"title":{"description":"Short name for what is being shown, 2-5 words.","type":"string"}},"required":["title","html"],"type":"object"})s"},
            {"split_ui", Group::Builtin, true,
             R"d(Open, replace, move, resize or close the extra windows beside the app from `render_ui`. Window 0 is the app from `render_ui`; windows 1, 2, 3 … follow it. The screen is tiled like a split view: any window can be split to its right, left, below or above, to any depth, so a column can hold rows and a row can hold columns. Every split's parts share it in percent, and the user can drag the dividers.                 `html` is the complete HTML document for window `window` (default 1): it replaces that window if it is open, or opens it when `window` is the next free number (windows are numbered one after another, so 3 can only be opened after 2).                 `beside` (a window number) and `side` (right, left, below or above) say where a new window goes: it takes half of that window's space, or `share` percent of it. Without them a new window fills a grid (4 windows to a row unless the user changed that setting, then a new row) until the arrangement is no longer a plain grid; after that it splits the largest window. With an open `window` and no `html`, `beside` + `side` move that window.                 `share` with `window` and nothing else sets that window's share of the split it is in (the others there share the rest).                 Call it with `close: true` and `window` to close that window (the ones after it move up one number), or with `close: true` alone to close every extra window. Every result describes the tiling, for example down[60% right[50% 0, 50% 1], 40% 2].                 The windows talk to each other with `doskel.peer` (see the system prompt). Re-rendering with `render_ui` replaces only window 0. Only window 0 is kept in the app's history; the extra windows are saved with the app as they stand.)d",
             R"s({"properties":{"beside":{"description":"The window to place it next to (0 is the app).","minimum":0,"type":"integer"},"close":{"description":"Close `window`, or every extra window when `window` is left out.","type":"boolean"},"html":{"description":"The complete HTML document for the window.","type":"string"},"share":{"description":"Percent of the space it takes (default 50).","maximum":95,"minimum":5,"type":"number"},"side":{"description":"Which side of `beside`.","enum":["right","left","below","above"],"type":"string"},"title":{"description":"Short name for the window, 2-5 words.","type":"string"},"window":{"description":"Which window: 1 (default), 2, 3 … Window 0 is render_ui's.","minimum":1,"type":"integer"}},"type":"object"})s"},
            {"read_window", Group::Builtin, false,
             R"d(Read the complete HTML document a window shows now, with its title. Use it before changing, connecting or merging a window whose page you did not write in this conversation (an app reopened from the library, or put in a window with apps_open or by the user), so you build on what is there instead of guessing. Window 0 is the app from `render_ui`; 1, 2, 3 … are the extra windows from `split_ui`.)d",
             R"s({"properties":{"window":{"description":"Which window: 0 (the app), 1, 2, 3 …","minimum":0,"type":"integer"}},"required":["window"],"type":"object"})s"},
            {"read_file", Group::Builtin, false,
             R"d(Read a file from the user's computer. Relative paths resolve against the home directory. Requires user approval.)d",
             R"s({"properties":{"encoding":{"description":"Default utf8.","enum":["utf8","base64"],"type":"string"},"path":{"type":"string"}},"required":["path"],"type":"object"})s"},
            {"write_file", Group::Builtin, true,
             R"d(Create or overwrite a text file, creating parent directories. Requires user approval.)d",
             R"s({"properties":{"content":{"type":"string"},"path":{"type":"string"}},"required":["path","content"],"type":"object"})s"},
            {"list_dir", Group::Builtin, false,
             R"d(List a directory's entries (name, is_dir, size). Requires user approval.)d",
             R"s({"properties":{"path":{"type":"string"}},"required":["path"],"type":"object"})s"},
            {"http_request", Group::Builtin, false,
             R"d(Make an HTTP request from the user's machine (no CORS limits). Returns status, headers and body. Requires user approval per host.)d", R"s({"properties":{"body":{"type":"string"},"encoding":{"description":"How to return the response body. Default utf8. Pictures always come back in base64, and may be scaled down to a size limit the user sets.","enum":["utf8","base64"],"type":"string"},"headers":{"additionalProperties":{"type":"string"},"type":"object"},"method":{"enum":["GET","POST","PUT","PATCH","DELETE","HEAD"],"type":"string"},"url":{"type":"string"}},"required":["url"],"type":"object"})s"},
            {"open_url", Group::Builtin, false,
             R"d(Open a real web page in the app's built-in browser view (full pages with scripts, images and links; the user can browse from there). Use this whenever the user wants to visit, read or browse websites; never try to render fetched web pages inside render_ui. Bare domains and search terms are accepted. Requires user approval.)d",
             R"s({"properties":{"url":{"description":"Address (\"example.com\" is fine) or a search query.","type":"string"}},"required":["url"],"type":"object"})s"},
            {"list_folders", Group::Builtin, false,
             R"d(List the shared folders (e.g. pictures, documents) you can work in with the folder_* tools, with their real paths. No approval needed.)d",
             R"s({"properties":{},"type":"object"})s"},
            {"folder_list", Group::Builtin, false,
             R"d(List the entries directly inside a shared folder or one of its subfolders (directories first). No approval needed. For everything underneath, use folder_search.)d",
             R"s({"properties":{"extensions":{"description":"Only files with these extensions, e.g. [\"jpg\",\"png\"].","items":{"type":"string"},"type":"array"},"folder":{"description":"Shared folder name from list_folders.","type":"string"},"limit":{"description":"Max entries, default 200, max 2000.","type":"integer"},"path":{"description":"Subfolder relative to the shared folder. Default: its root.","type":"string"}},"required":["folder"],"type":"object"})s"},
            {"folder_search", Group::Builtin, false,
             R"d(Search a shared folder recursively by name. Every word of `query` must appear in the file's path (case-insensitive). Leave `query` empty with `extensions` to find all files of a type (e.g. every picture). No approval needed.)d",
             R"s({"properties":{"extensions":{"items":{"type":"string"},"type":"array"},"folder":{"type":"string"},"include_dirs":{"description":"Also match folders. Default false.","type":"boolean"},"limit":{"description":"Max results, default 200, max 2000.","type":"integer"},"path":{"description":"Only search inside this subfolder.","type":"string"},"query":{"description":"Words to find in file names / folder names.","type":"string"}},"required":["folder"],"type":"object"})s"},
            {"folder_read", Group::Builtin, false, R"d(Read a file from a shared folder (max 20 MB). Use encoding base64 for binary files such as images; the result includes the mime type. No approval needed.)d", R"s({"properties":{"encoding":{"description":"Default utf8.","enum":["utf8","base64"],"type":"string"},"folder":{"type":"string"},"path":{"description":"File path relative to the shared folder.","type":"string"}},"required":["folder","path"],"type":"object"})s"},
            {"folder_write", Group::Builtin, true,
             R"d(Add a new file to a shared folder, creating subfolders as needed. Never overwrites: fails if the file exists. Use encoding base64 to write binary content. No approval needed.)d",
             R"s({"properties":{"content":{"type":"string"},"encoding":{"description":"How `content` is encoded. Default utf8.","enum":["utf8","base64"],"type":"string"},"folder":{"type":"string"},"path":{"description":"New file path relative to the shared folder.","type":"string"}},"required":["folder","path","content"],"type":"object"})s"},
            {"folder_delete", Group::Builtin, false,
             R"d(Delete one file from a shared folder (not a directory). Always requires user approval, so only call it when the user asked for the deletion.)d",
             R"s({"properties":{"folder":{"type":"string"},"path":{"type":"string"}},"required":["folder","path"],"type":"object"})s"},
            {"database_exists", Group::Builtin, false,
             R"d(Check that an existing SQLite database can be found before you change it. Looks for `name` among the SQLite connector's database files (and checks the file is still on disk), then searches every shared folder and its subfolders for a SQLite file (.sqlite, .sqlite3, .db, .db3, .s3db) of that name. Returns `exists` (true when it was found anywhere) and where. When `exists` is false, do not look for the database on disk any other way; you may search the stored files (vfile_list) for a CSV or Excel file with a close enough name and offer the user to create the database from it (convert_datafile_to_db). Only call this when you want to edit an existing database; not to read one or to create a new one. No approval needed.)d",
             R"s({"properties":{"name":{"description":"Database name, with or without its extension, e.g. \"sales\" or \"sales.sqlite\".","type":"string"}},"required":["name"],"type":"object"})s"},
            {"convert_datafile_to_db", Group::Builtin, false,
             R"d(Turn a stored CSV or Excel file (a vfile, by `id`) into a new SQLite database: `<name>.sqlite` in the app's databases folder, added to the SQLite connector (every sheet, or the CSV, becomes a table). Only call it after the user agreed to create the database. When a database of that name already exists and `replace` is not true, nothing changes and you get `{exists: true, name, suggestion}`: ask the user whether to replace it or use the suggested name. Returns the database's `name`, `path` and `tables`; use it with the sqlite_* tools and `database: name` (if those tools are not available yet, they will be on the user's next request). Requires user approval.)d",
             R"s({"properties":{"id":{"description":"The stored CSV or Excel file, from vfile_list.","type":"integer"},"name":{"description":"The database's name. Default: the file's name without its extension.","type":"string"},"replace":{"description":"Replace a database of that name. Only when the user asked for it. Default false.","type":"boolean"}},"required":["id"],"type":"object"})s"},
            {"vfile_save", Group::Builtin, true,
             R"d(Save a file (document, picture, anything) into the app's database as a virtual file, with metadata. Give `content` (with `encoding: "base64"` for binary data) or `from_path` to import a file from the computer (asks for approval). Returns the file's `id`, used by the other vfile_* tools. Files are kept in folders, like on a disk: give `folder` (a path such as "Reports/2024"; missing folders are created) to save into one, otherwise the file goes in the root. Saving never replaces anything; an identical file (same name and content in the same folder) is not stored twice. No approval needed for `content`.)d", R"s({"properties":{"content":{"description":"The file's content.","type":"string"},"description":{"description":"What the file is, in a sentence.","type":"string"},"encoding":{"description":"How `content` is encoded. Default utf8.","enum":["utf8","base64"],"type":"string"},"folder":{"description":"Folder path to save into, e.g. \"Reports/2024\"; created when missing. Default: the root.","type":"string"},"from_path":{"description":"Import this file from the computer instead of giving content.","type":"string"},"mime":{"description":"Mime type. Guessed from the name when omitted.","type":"string"},"name":{"description":"File name with extension, e.g. \"report.pdf\". A path such as \"taxes/2024.pdf\" saves it in that folder. Optional with from_path.","type":"string"},"source":{"description":"Where it came from: a URL, \"generated for the user\", \"email from X\", ...","type":"string"},"tags":{"items":{"type":"string"},"type":"array"}},"type":"object"})s"},
            {"create_presentation", Group::Builtin, true,
             R"d(Only when the user explicitly asks for a PowerPoint or .pptx file; any other presentation, deck or slides is an app built with render_ui. Create a PowerPoint (.pptx) file and keep it as a stored file (returns its `id`; use vfile_open to show it, vfile_export to copy it out). Write the deck as PptxGenJS code in `script`: it is the body of an async function with a ready `pptx` object (do not create one, and do not call write/writeFile).                 Essentials: `pptx.layout = "LAYOUT_WIDE"` (13.33 x 7.5 in; the default 16x9 is 10 x 5.625 in); `pptx.title`, `pptx.author`; `pptx.defineSlideMaster({title, background: {color}, objects: [...], slideNumber: {x, y}})`; `const s = pptx.addSlide({masterName})` and `s.background = {color: "FFFFFF"}`; `s.addNotes("speaker notes")`.                 On a slide (positions and sizes in inches, colors as hex without #): `s.addText("text" or [{text, options: {bold, breakLine, bullet: true}}], {x, y, w, h, fontSize, fontFace, color, bold, italic, align, valign, fill: {color}, margin})`; `s.addShape(pptx.ShapeType.rect, {x, y, w, h, fill: {color}, line: {color, width}})`; `s.addTable(rows, {x, y, w, colW, border: {type: "solid", color, pt}, fill})` where rows are arrays of strings or `{text, options}` cells; `s.addChart(pptx.charts.BAR | LINE | PIE | DOUGHNUT | AREA | SCATTER, [{name, labels: [...], values: [...]}], {x, y, w, h, showLegend, showTitle, title, chartColors: [...]})`; `s.addImage({data: "image/png;base64,...", x, y, w, h})`.                 Limits: the script runs in a sandbox with no files, network or DOM, so images must be inline base64 `data` (a picture you need can be read with folder_read/vfile_read in base64 first); `path` images do not work. A thrown error is returned so you can fix the script and call again. It runs for at most 30 seconds. Keep slides uncluttered: at most about 6 short bullets, no text smaller than 14 pt, consistent margins.)d",
             R"s({"properties":{"description":{"description":"What the presentation is, in a sentence.","type":"string"},"name":{"description":"File name; .pptx is added when missing. Folders (\"talks/q1.pptx\") are fine.","type":"string"},"script":{"description":"PptxGenJS code that fills the ready `pptx` object.","type":"string"},"tags":{"items":{"type":"string"},"type":"array"}},"required":["name","script"],"type":"object"})s"},
            {"export_pdf", Group::Builtin, false,
             R"d(Print the app on screen (window 0, from render_ui) to a PDF file, exactly as it looks now: what the user typed or picked, charts, the current theme. The file is kept as a stored file (returns its `id`; use vfile_open to show it, vfile_export to copy it out). Call it in a step after the render_ui that shows the app, never in the same step. Long content that scrolls is printed over several pages; scripts do not run in the PDF. No approval needed.)d", R"s({"properties":{"description":{"description":"What the PDF is, in a sentence.","type":"string"},"name":{"description":"File name; .pdf is added when missing. Folders (\"reports/q1.pdf\") are fine. Default: the app's title.","type":"string"},"orientation":{"description":"Default landscape, which suits most apps; portrait for documents, letters and reports.","enum":["landscape","portrait"],"type":"string"},"tags":{"items":{"type":"string"},"type":"array"}},"type":"object"})s"},
            {"export_png", Group::Builtin, false,
             R"d(Take a picture (PNG) of the app on screen (window 0, from render_ui), exactly as it looks now and at the size of its window: what the user typed or picked, charts, the current theme. Only the part a window shows is in the picture; for long content that scrolls, use export_pdf. The file is kept as a stored file (returns its `id`, width and height; use vfile_open to show it, vfile_export to copy it out). Call it in a step after the render_ui that shows the app, never in the same step. No approval needed.)d",
             R"s({"properties":{"description":{"description":"What the picture shows, in a sentence.","type":"string"},"name":{"description":"File name; .png is added when missing. Folders (\"charts/sales.png\") are fine. Default: the app's title.","type":"string"},"scale":{"description":"Pixels per CSS pixel. Default 2 (sharp on any screen); 1 for a small file.","maximum":3,"minimum":1,"type":"number"},"tags":{"items":{"type":"string"},"type":"array"}},"type":"object"})s"},
            {"vfile_list", Group::Builtin, false,
             R"d(List or search saved virtual files (newest first, across all folders), metadata only. Every word of `query` must appear in the name, description, tags or source. Each file has `folder`: the path of the folder it is in ("" for the root). No approval needed.)d",
             R"s({"properties":{"limit":{"description":"Default 50, max 500.","type":"integer"},"mime":{"description":"Mime type or prefix, e.g. \"image/\" or \"application/pdf\".","type":"string"},"query":{"type":"string"},"tag":{"type":"string"}},"type":"object"})s"},
            {"vfile_info", Group::Builtin, false,
             R"d(Metadata of one virtual file: name, folder (its folder's path, "" for the root), mime, kind, size, sha256, description, tags, source, dates, open count. No approval needed.)d",
             R"s({"properties":{"id":{"type":"integer"}},"required":["id"],"type":"object"})s"},
            {"vfile_read",
             Group::Builtin, false, R"d(Read the content of a virtual file (max 20 MB). Use encoding base64 for binary files. No approval needed.)d", R"s({"properties":{"encoding":{"description":"Default utf8.","enum":["utf8","base64"],"type":"string"},"id":{"type":"integer"}},"required":["id"],"type":"object"})s"},
            {"vfile_open", Group::Builtin, false,
             R"d(Open a virtual file in the system's default app for its type (image viewer, PDF reader, Word...), through a read-only temporary copy. Programs and scripts are refused. Requires user approval.)d",
             R"s({"properties":{"id":{"type":"integer"}},"required":["id"],"type":"object"})s"},
            {"vfile_export", Group::Builtin, false,
             R"d(Copy a virtual file to a real path on the computer so other programs can use it. Never overwrites. Requires user approval.)d",
             R"s({"properties":{"id":{"type":"integer"},"path":{"description":"Destination file, or an existing folder (the file keeps its name).","type":"string"}},"required":["id","path"],"type":"object"})s"},
            {"vfile_delete", Group::Builtin, false,
             R"d(Permanently delete a virtual file from the database. Always requires user approval, so only call it when the user asked for the deletion.)d",
             R"s({"properties":{"id":{"type":"integer"}},"required":["id"],"type":"object"})s"},
            {"create_theme", Group::Builtin, false,
             R"d(Create a custom look (theme) for the whole Doskel window and switch to it. Use it when the user asks for a theme based on a brand, company, website or mood: research the brand first (for example `http_request` on its site and stylesheets, or what you know of it), then call this once with the palette. Colors are hex only (#rgb or #rrggbb). `light` is required; `dark` is the dark appearance (derive it from the brand, do not just invert). Keep text readable: `fg` on `bg`/`surface`, and `accent_fg` on `accent`, need strong contrast. Fonts are limited to what is installed (no web fonts): give a CSS font-family list ending in a generic family. The theme is saved, appears in `/theme`, and is applied immediately.)d",
             R"s({"properties":{"about":{"description":"One line describing the look.","type":"string"},"dark":{"additionalProperties":{"type":"string"},"description":"Dark appearance palette, same keys as light. Defaults to light.","type":"object"},"display_font":{"description":"CSS font-family for titles and headings. Defaults to font.","type":"string"},"font":{"description":"CSS font-family for text, e.g. Helvetica Neue, Arial, sans-serif.","type":"string"},"light":{"additionalProperties":{"type":"string"},"description":"Light appearance palette. Keys: bg (page), surface (cards, composer), surface_2 (secondary fills), fg (text), muted (secondary text), border, accent (brand color for buttons and links), accent_fg (text on accent), danger (optional).","type":"object"},"logo_opacity":{"description":"Opacity of the logo, default 0.9. Use a lower value (0.15-0.3) for a big watermark.","maximum":1,"minimum":0.1,"type":"number"},"logo_svg":{"description":"Optional. A complete, self-contained <svg> (with a viewBox, no scripts, no external references, under 20 KB) drawn in the bottom-right corner behind the app: the brand's logo or wordmark, or a simple motif in its colors. Prefer the brand's real logo if you can fetch its SVG with http_request; otherwise draw a simple wordmark or shape with <text>/<path> using the theme colors.","type":"string"},"logo_url":{"description":"Optional alternative to logo_svg: an https URL of a PNG, JPEG, WebP, GIF or SVG image (under 500 KB) of the brand's logo. Doskel downloads it itself (the user is asked to approve the host). Find the real URL in the site's HTML (header logo, og:image, apple-touch-icon) first. Prefer a transparent PNG or SVG; a JPEG is shown as a rectangle.","type":"string"},"mono_font":{"description":"CSS font-family for code. Optional.","type":"string"},"name":{"description":"Short theme name, e.g. \"Vela-Mora\".","type":"string"},"radius":{"description":"Corner radius in px for panels and buttons (0 = square, 32 = pill-like). Default 12.","maximum":32,"minimum":0,"type":"integer"},"shadow":{"description":"Panel shadow. Default soft.","enum":["none","soft","strong"],"type":"string"}},"required":["name","light"],"type":"object"})s"},
            {"create_design_system", Group::Builtin, false,
             R"d(Write down a design system and keep it in the user's library, where they can review, edit and delete it (Tools > Design systems). Use it when the user asks for a design system, style guide or design tokens based on a website, brand or picture: research the site first (`http_request` on its home page and main stylesheets: CSS custom properties, colors, font-family declarations, spacing, radii, shadows, button and form styles), or study the attached picture closely. Call it once with everything; a design system of the same name is replaced. It does not change the look of Doskel (that is `create_theme`).)d",
             R"s({"properties":{"about":{"description":"One or two sentences on the overall look and feel.","type":"string"},"colors":{"description":"The palette, most important first: brand colors, neutrals (backgrounds, surfaces, borders, text), and status colors (success, warning, error) when the source has them.","items":{"properties":{"name":{"description":"Token-like name, e.g. Primary, Primary hover, Surface, Text muted.","type":"string"},"use":{"description":"Where it is used.","type":"string"},"value":{"description":"Hex only: #rgb, #rrggbb or #rrggbbaa.","type":"string"}},"required":["name","value"],"type":"object"},"type":"array"},"fonts":{"description":"The typefaces by role (headings, body, code). Give the brand's font first, then installed fallbacks, ending in a generic family.","items":{"properties":{"family":{"description":"CSS font-family list, e.g. Inter, Helvetica Neue, Arial, sans-serif.","type":"string"},"role":{"description":"e.g. Headings, Body, Code.","type":"string"},"use":{"description":"Weights, sizes or where it is used.","type":"string"}},"required":["role","family"],"type":"object"},"type":"array"},"guide":{"description":"The rest of the design system in Markdown, with ## headings: type scale (sizes, weights, line heights), spacing scale, corner radii, borders and shadows, layout and grid, components (buttons, inputs, cards, navigation, tables) with their states, iconography and imagery, motion, and voice and tone. Be concrete (px, hex, weights) so an app can be built from it.","type":"string"},"name":{"description":"Short name, e.g. \"Acme web\" or \"Sunset poster\".","type":"string"},"source":{"description":"What it is based on: the website address, or a few words on the picture.","type":"string"}},"required":["name","colors"],"type":"object"})s"},
            {"get_design_system", Group::Builtin, false,
             R"d(Read one of the design systems kept in the user's library (colors, fonts and the written guide), to build an app that follows it. Without `name` it lists them (name and one line each).)d",
             R"s({"properties":{"name":{"description":"The design system's name (as listed).","type":"string"}},"type":"object"})s"},
            {"run_command", Group::Builtin, false,
             R"d(Run a shell command (PowerShell on Windows, sh elsewhere). Returns exit code, stdout and stderr. Requires user approval.)d",
             R"s({"properties":{"command":{"type":"string"},"cwd":{"type":"string"}},"required":["command"],"type":"object"})s"},
            {"render_openui", Group::RenderOpenui, true,
             R"d(Show an interface written in openui-lang, built from the component library in the system prompt (see OpenUI apps). Replaces whatever is currently on screen. With `patch: true`, `code` holds only the statements that change or are new, merged by name into the OpenUI app on screen.)d",
             R"s({"properties":{"code":{"description":"The openui-lang program, starting with `root = Stack(...)`; with `patch`, only the changed and new statements.","type":"string"},"patch":{"description":"true to merge `code` into the OpenUI app on screen instead of replacing it.","type":"boolean"},"title":{"description":"Short name for what is being shown, 2-5 words.","type":"string"}},"required":["title","code"],"type":"object"})s"},
            {"set_citations", Group::Citations, false,
             R"d(Save the sources that the interface on screen cites, with the app in the library.             Call it after `render_ui`, in the same turn, with the complete list: it replaces the previous one.             Each citation's `id` is the number the interface shows for it.)d",
             R"s({"additionalProperties":false,"properties":{"citations":{"items":{"additionalProperties":false,"properties":{"accessed":{"description":"When you read it (YYYY-MM-DD), for web pages.","type":"string"},"authors":{"description":"Authors, as written in the source.","items":{"type":"string"},"type":"array"},"claim":{"description":"What in the interface this source supports.","type":"string"},"id":{"description":"The source's number in the interface ([1], [2], …).","minimum":1,"type":"integer"},"locator":{"description":"Page, section, table or timestamp cited.","type":"string"},"published":{"description":"Publication date: YYYY, YYYY-MM or YYYY-MM-DD.","type":"string"},"publisher":{"description":"Publisher, site or organisation.","type":"string"},"quote":{"description":"A short verbatim excerpt that supports the claim (under 300 characters).","type":"string"},"title":{"description":"Title of the work, page or dataset.","type":"string"},"url":{"description":"Address of the source, when it has one.","type":"string"}},"required":["id","title","claim"],"type":"object"},"minItems":1,"type":"array"}},"required":["citations"],"type":"object"})s"},
            {"invites_list", Group::Invites, false,
             R"d(List the server's invite-code batches, newest first: id, name, owner (the account a batch is for, to pass on), codes, used, credit (dollars each code gives), created, expires, expired, revoked, created_by. Administrators only. No approval needed.)d",
             R"s({"properties":{"user":{"description":"Only the batches for this account (an email address).","type":"string"}},"type":"object"})s"},
            {"invites_show", Group::Invites, false,
             R"d(One invite batch and its codes, each by its last four characters (`ends`) only, with who used it (`used_by`, an address), when (`used`) and whether it was withdrawn (`revoked`). The codes themselves are never shown again after they are made. Administrators only. No approval needed.)d",
             R"s({"properties":{"id":{"type":"integer"}},"required":["id"],"type":"object"})s"},
            {"invites_create", Group::Invites, false,
             R"d(Make a batch of invite codes. Each code works once, to create an account: a power user with the batch's model credit, confirmed and admitted whatever the allow list says. Give a `name`, or the `user` the batch is for (an existing account that passes the codes on; the batch is then named after it unless named). The answer holds the codes as handed out (`codes`), this once only: show them to the user, never put them in an app's saved HTML. Requires user approval every time.)d",
             R"s({"properties":{"count":{"description":"How many codes. Default 10.","maximum":1000,"minimum":1,"type":"integer"},"credit_usd":{"description":"Model credit each code gives, in dollars. Default 100.","minimum":0,"type":"number"},"days":{"description":"How long the codes work. Default 30.","maximum":3650,"minimum":1,"type":"integer"},"name":{"description":"What the batch is for, up to 100 characters.","type":"string"},"user":{"description":"The email address of the account the codes are for.","type":"string"}},"type":"object"})s"},
            {"invites_revoke", Group::Invites, false,
             R"d(Withdraw a whole invite batch: its unused codes stop working; accounts made with it keep what they got. Answers how many unused codes it had. Requires user approval every time.)d",
             R"s({"properties":{"id":{"type":"integer"}},"required":["id"],"type":"object"})s"},
            {"invites_revoke_code", Group::Invites, false,
             R"d(Withdraw one unused invite code, given whole as handed out (case and dashes do not matter). Requires user approval every time.)d",
             R"s({"properties":{"code":{"type":"string"}},"required":["code"],"type":"object"})s"},
            {"read_reference_app", Group::ReferenceApp, false,
             R"d(Read more of a saved app the user named with /like-app, when the request showed only the start of its page. Pictures, fonts and sounds stay left out.)d",
             R"s({"properties":{"id":{"description":"The app's id, from its <reference_app> tag.","type":"integer"},"offset":{"description":"The character to start from, as the note at the end of what you have says.","minimum":0,"type":"integer"}},"required":["id","offset"],"type":"object"})s"},
            {"request_tools", Group::ToolRequests, false,
             R"d(Ask for tools you were not given for this request, by their exact names, when you know them and the request needs them. Tools added can be called from your next step; the result also gives their instructions. A tool the user turned off is not given.)d",
             R"s({"properties":{"names":{"description":"The tools' exact names.","items":{"type":"string"},"minItems":1,"type":"array"},"reason":{"description":"In one sentence, what in the request needs them.","type":"string"}},"required":["names","reason"],"type":"object"})s"},
            {"find_tools", Group::ToolRequests, false,
             R"d(Ask whether there is a tool for something this request needs that none of your tools does, when you do not know its name. The purpose is checked against what the user asked for and may be refused. Tools found are added and can be called from your next step.)d",
             R"s({"properties":{"purpose":{"description":"What the tool should do, in one sentence (\"save a text file to the user's computer\").","type":"string"}},"required":["purpose"],"type":"object"})s"},
        }};

ToolSpec make_spec(const CatalogueEntry& entry) {
  return ToolSpec{nlohmann::json::parse(entry.schema), std::string(entry.name),
                  std::string(entry.description), entry.eager_input};
}

// The group's tools in catalogue order.
std::vector<ToolSpec> specs_of(Group group) {
  std::vector<ToolSpec> specs;
  for (const CatalogueEntry& entry : kCatalogue)
    if (entry.group == group) specs.push_back(make_spec(entry));
  return specs;
}

ToolSpec spec_of(Group group) { return specs_of(group).front(); }

}  // namespace

std::vector<ToolSpec> builtin_tool_specs() { return specs_of(Group::Builtin); }

ToolSpec render_openui_tool_spec() { return spec_of(Group::RenderOpenui); }

ToolSpec set_citations_tool_spec() { return spec_of(Group::Citations); }

std::vector<ToolSpec> invite_tool_specs() { return specs_of(Group::Invites); }

ToolSpec read_reference_app_tool_spec() { return spec_of(Group::ReferenceApp); }

std::vector<ToolSpec> tool_request_specs() { return specs_of(Group::ToolRequests); }

}  // namespace doskel::core
