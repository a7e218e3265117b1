/*
 * Turns the measurements of two prompt runs, manual and automatic, into a short summary and one
 * HTML page that compares them. The metrics have to be filled first: the tool list and its size
 * come from the offered tools, the app and the other calls from the model's reply. The report is
 * then written as JSON, escaped for a script element and put into a fixed page, whose script draws
 * every section in the browser. The JSON member names and the order of the two sides are therefore
 * a contract between the C++ code and the script text below.
 */
#include "core/prompt_test/prompt_test_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/text/utf8.hpp"
#include "core/openui/openui_page.hpp"

namespace doskel::core::prompt_test {
namespace {

using ojson = nlohmann::ordered_json;

// How much of a call's input is listed after the tool's name; the rest is dropped with no sign
// that it was cut.
constexpr std::size_t kCallInputChars = 200;

// A time that was not measured, or is not finite, becomes null, which the page shows as a dash and
// leaves out of the comparison column. Zero would instead read as a real, very fast result.
ojson time_json(const std::optional<double>& ms) {
  if (!ms || !std::isfinite(*ms)) return nullptr;
  return *ms;
}

// Null and an empty string mean different things to the page: it tests `error`, `app_page` and
// `app_source` against null, so an empty error would still count as a failed run and replace the
// stop reason in the summary table.
ojson text_or_null(const std::optional<std::string>& text) { return text ? ojson(*text) : ojson(nullptr); }

// The pointer refers into `input` and holds only while that value lives unchanged. Null covers
// three cases alike: the input is no object, the key is missing, or its value is not a string.
const std::string* text_member(const nlohmann::json& input, const char* key) {
  if (!input.is_object()) return nullptr;
  const auto found = input.find(key);
  return found != input.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// Unlike the page, the summary has no mark for a missing time: it reads "0.0". A time of 12340 ms
// gives "12.3".
std::string seconds_text(const std::optional<double>& ms) {
  const double seconds = ms && std::isfinite(*ms) ? *ms / 1000.0 : 0.0;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
  return buffer;
}

// Reads the tool names already in `side`, so `order_and_count_tools` has to run before it for the
// number of tools to be right.
std::string side_summary(const PromptTestMetrics& side) {
  return std::to_string(utf8_length(side.system)) + " characters, " + std::to_string(side.tools.size()) +
         " tools, " + seconds_text(side.total_ms) + " s.";
}

// The page's script draws everything from `D`; the document holds no data.
constexpr std::string_view kPage = R"PAGE(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Prompt test</title>
<style>
body{display:block;margin:0;padding:24px 28px 40px;font:14px/1.5 var(--qemo-font);color:var(--qemo-fg);background:var(--qemo-bg);min-height:100vh}
h1{font-family:var(--qemo-font-display);font-size:22px;margin:0 0 4px}
h2{font-size:16px;margin:28px 0 10px;padding-bottom:4px;border-bottom:var(--qemo-border-width) solid var(--qemo-border)}
.request{font-size:16px;margin:4px 0;white-space:pre-wrap;overflow-wrap:anywhere}
.muted{color:var(--qemo-muted)}
table{border-collapse:collapse;width:100%;background:var(--qemo-surface);border:var(--qemo-border-width) solid var(--qemo-border);border-radius:var(--qemo-radius);overflow:hidden}
th,td{text-align:right;padding:6px 10px;border-bottom:var(--qemo-border-width) solid var(--qemo-border)}
th:first-child,td:first-child{text-align:left}
thead th{background:var(--qemo-surface-2);font-weight:600}
.better{color:var(--qemo-success)}.worse{color:var(--qemo-danger)}
.cards{display:grid;grid-template-columns:repeat(auto-fit,minmax(320px,1fr));gap:16px;align-items:start}
.card{background:var(--qemo-surface);border:var(--qemo-border-width) solid var(--qemo-border);border-radius:var(--qemo-radius);box-shadow:var(--qemo-shadow);padding:14px 16px;min-width:0}
.card h3{margin:0 0 8px;font-size:15px}
.error{color:var(--qemo-danger);white-space:pre-wrap;overflow-wrap:anywhere}
iframe{width:100%;height:360px;border:var(--qemo-border-width) solid var(--qemo-border);border-radius:calc(var(--qemo-radius) / 2);background:#fff}
pre{font-family:var(--qemo-mono);font-size:12px;white-space:pre-wrap;overflow-wrap:anywhere;background:var(--qemo-surface-2);padding:8px;border-radius:calc(var(--qemo-radius) / 2);max-height:420px;overflow:auto}
summary{cursor:pointer;color:var(--qemo-accent)}
.bar{height:10px;border-radius:5px;background:var(--qemo-accent);margin:4px 0 12px}
.track{background:var(--qemo-surface-2);border-radius:5px}
ul{margin:6px 0;padding-left:20px}
.marks{list-style:none;padding-left:0}
.mark{display:inline-block;width:1.4em;font-weight:700}
.kept{color:var(--qemo-success)}.dropped{color:var(--qemo-muted)}
.said{white-space:pre-wrap;overflow-wrap:anywhere}
</style></head><body><main id="report"></main>
<script>
const D = /*DATA*/null;
(() => {
  const root = document.getElementById("report");
  if (!D) { root.textContent = "No report."; return; }
  const sides = D.sides || [];
  const el = (tag, attrs, ...kids) => {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (k === "class") node.className = v; else node.setAttribute(k, v);
    }
    for (const kid of kids) {
      if (kid === null || kid === undefined) continue;
      node.append(kid instanceof Node ? kid : String(kid));
    }
    return node;
  };
  const section = (title, ...kids) => root.append(el("section", {}, el("h2", {}, title), ...kids));
  const chars = (text) => Array.from(text || "").length;
  const count = (n) => (n === null || n === undefined || !isFinite(n)) ? "–" : Math.round(n).toLocaleString();
  const ms = (n) => (n === null || n === undefined || !isFinite(n)) ? "–" : Math.round(n).toLocaleString() + " ms";
  const secs = (n) => {
    if (n === null || n === undefined || !isFinite(n)) return "–";
    const s = n / 1000;
    return s.toLocaleString(undefined, {minimumFractionDigits: s < 10 ? 2 : 1, maximumFractionDigits: s < 10 ? 2 : 1}) + " s";
  };
  const change = (manual, automatic) => {
    if (manual === null || automatic === null || manual === undefined || automatic === undefined) return "";
    if (!isFinite(manual) || !isFinite(automatic) || manual === 0) return "";
    const ratio = (automatic - manual) / manual;
    if (Math.abs(ratio) < 0.005) return el("span", {}, "same");
    const pct = Math.round(Math.abs(ratio) * 100);
    return ratio > 0 ? el("span", {class: "worse"}, "+" + pct + "%") : el("span", {class: "better"}, "−" + pct + "%");
  };
  const toolsChars = (s) => s.tools_chars || 0;

  // 1. The heading.
  root.append(el("h1", {}, "Manual vs automatic prompt"));
  root.append(el("p", {class: "request"}, "“" + D.request + "”"));
  root.append(el("p", {class: "muted"}, D.prompt + " · model " + D.model + " · prompt clarifier " +
    (D.clarifier === null ? "none" : D.clarifier) + " · " +
    (D.parallel ? "sent at the same time" : "sent one after the other, manual first")));

  // 2. Summary.
  const rows = [
    ["Prompt", (s) => s.prompt, null],
    ["System prompt (characters)", (s) => count(chars(s.system)), (s) => chars(s.system)],
    ["System prompt (≈ tokens, characters ÷ 4)", (s) => count(chars(s.system) / 4), (s) => chars(s.system) / 4],
    ["Tools offered", (s) => count(s.tools.length), (s) => s.tools.length],
    ["Tool definitions (characters)", (s) => count(toolsChars(s)), toolsChars],
    ["Input tokens (the model's count)", (s) => count(s.input_tokens), (s) => s.input_tokens],
    ["… read from the cache", (s) => count(s.cache_read_tokens), (s) => s.cache_read_tokens],
    ["Building the prompt", (s) => ms(s.prompt_ms), (s) => s.prompt_ms],
    ["First text from the model", (s) => secs(s.first_text_ms), (s) => s.first_text_ms],
    ["Model call", (s) => secs(s.model_ms), (s) => s.model_ms],
    ["Total", (s) => secs(s.total_ms), (s) => s.total_ms],
    ["Output tokens", (s) => count(s.output_tokens), (s) => s.output_tokens],
    ["Stop", (s) => s.error !== null ? s.error : s.stop, null],
  ];
  const head = el("tr", {}, el("th", {}, ""), ...sides.map((s) => el("th", {}, s.name)), el("th", {}, "Automatic vs manual"));
  const body = el("tbody", {});
  for (const [label, show, value] of rows) {
    const diff = value && sides.length === 2 ? change(value(sides[0]), value(sides[1])) : "";
    body.append(el("tr", {}, el("td", {}, label), ...sides.map((s) => el("td", {}, show(s))), el("td", {}, diff)));
  }
  section("Summary", el("table", {}, el("thead", {}, head), body));

  // 3. What each side sent.
  const totals = sides.map((s) => chars(s.system) + toolsChars(s));
  const largest = Math.max(1, ...totals);
  section("What each side sent", ...sides.map((s, i) => el("div", {},
    el("div", {}, el("strong", {}, s.name + ": "), count(totals[i]) + " characters (" + count(chars(s.system)) +
      " system prompt + " + count(toolsChars(s)) + " tool definitions)"),
    el("div", {class: "track"}, el("div", {class: "bar", style: "width:" + (100 * totals[i] / largest) + "%"})))));

  // 4. The apps.
  section("The apps", el("div", {class: "cards"}, ...sides.map((s) => {
    const card = el("div", {class: "card"}, el("h3", {}, s.name + (s.app_title ? ": " + s.app_title : "")));
    if (s.error !== null) card.append(el("p", {class: "error"}, s.error));
    if (s.app_page !== null) {
      const frame = el("iframe", {sandbox: "allow-scripts allow-forms allow-modals", title: s.app_title || s.name});
      frame.srcdoc = s.app_page;
      card.append(frame);
    } else if (s.error === null) {
      card.append(el("p", {class: "muted"}, "No app: the model answered in words or called another tool first."));
    }
    if (s.app_source !== null)
      card.append(el("details", {}, el("summary", {}, s.openui ? "its openui-lang program" : "its HTML"), el("pre", {}, s.app_source)));
    if (s.text && s.text.trim()) card.append(el("p", {class: "said"}, "Said: " + s.text));
    if (s.calls.length)
      card.append(el("p", {}, "Also called (not run: one model call only):"), el("ul", {}, ...s.calls.map((c) => el("li", {}, el("code", {}, c)))));
    return card;
  })));

  // 5. What each side kept.
  section("What each side kept", el("div", {class: "cards"}, ...sides.map((s) => {
    const card = el("div", {class: "card"}, el("h3", {}, s.name));
    const d = s.decisions;
    if (d && typeof d === "object") {
      if (d.why) card.append(el("p", {}, d.why));
      const parts = Array.isArray(d.parts) ? d.parts : [];
      const tools = Array.isArray(d.tools) ? d.tools : [];
      const keptParts = parts.filter((p) => p && p.kept).length;
      const keptTools = tools.filter((t) => t && t.kept).length;
      card.append(el("p", {class: "muted"}, keptParts + " of " + parts.length + " parts sent, " + keptTools + " of " + tools.length + " tools offered"));
      const list = el("ul", {class: "marks"});
      for (const item of [...parts, ...tools]) {
        if (!item || typeof item !== "object") continue;
        const p = typeof item.p === "number" ? item.p.toFixed(2) : "–";
        list.append(el("li", {}, el("span", {class: "mark " + (item.kept ? "kept" : "dropped")}, item.kept ? "✓" : "✗"),
          p + " " + (item.name || "") + (item.why ? " — " + item.why : "")));
      }
      card.append(list);
    } else if (!s.sections.length && !s.left_out.length) {
      card.append(el("p", {}, "The whole prompt was sent."));
    } else {
      card.append(el("ul", {class: "marks"},
        ...s.sections.map((t) => el("li", {}, el("span", {class: "mark kept"}, "✓"), t)),
        ...s.left_out.map((t) => el("li", {}, el("span", {class: "mark dropped"}, "✗"), t + " — none of its tools is offered"))));
    }
    return card;
  })));

  // 6. The prompts.
  section("The prompts", el("div", {class: "cards"}, ...sides.map((s) => el("div", {class: "card"},
    el("h3", {}, s.name + ": " + count(chars(s.system)) + " characters"),
    el("p", {class: "muted"}, s.tools.length ? s.tools.join(", ") : "no tools"),
    el("details", {}, el("summary", {}, "The system prompt"), el("pre", {}, s.system))))));
})();
</script></body></html>
)PAGE";

}  // namespace

// Every member is written, even when empty, because the page's script reads them by these names
// without checking most of them: `tools`, `sections`, `left_out` and `calls` are used as arrays
// straight away. Renaming or leaving out one here means changing the script as well, since an
// exception there stops the drawing of all later sections.
ojson metrics_json(const PromptTestMetrics& m) {
  ojson out = ojson::object();
  out["name"] = m.name;
  out["prompt"] = m.prompt;
  out["system"] = m.system;
  out["tools"] = m.tools;
  out["tools_chars"] = m.tools_chars;
  out["sections"] = m.sections;
  out["left_out"] = m.left_out;
  // When this is an object, the page lists its `parts` and `tools` with their marks and ignores
  // `sections` and `left_out`. Otherwise it falls back to those two lists, and if both are empty
  // it says the whole prompt was sent.
  out["decisions"] = m.decisions;
  out["prompt_ms"] = time_json(m.prompt_ms);
  out["first_text_ms"] = time_json(m.first_text_ms);
  out["model_ms"] = time_json(m.model_ms);
  out["total_ms"] = time_json(m.total_ms);
  out["input_tokens"] = m.input_tokens;
  out["output_tokens"] = m.output_tokens;
  out["cache_read_tokens"] = m.cache_read_tokens;
  out["stop"] = m.stop;
  out["error"] = text_or_null(m.error);
  out["text"] = m.text;
  out["app_title"] = m.app_title;
  out["app_page"] = text_or_null(m.app_page);
  out["app_source"] = text_or_null(m.app_source);
  // Only chooses the label over the source: an openui-lang program or HTML.
  out["openui"] = m.openui;
  out["calls"] = m.calls;
  return out;
}

ojson report_json(const PromptTestReport& report) {
  ojson out = ojson::object();
  out["request"] = report.request;
  out["prompt"] = report.prompt;
  out["model"] = report.model;
  out["clarifier"] = text_or_null(report.clarifier);
  out["parallel"] = report.parallel;
  // The order matters: the script takes the first side as the base of its comparison. With 2000
  // characters manual and 1500 automatic it computes (1500 - 2000) / 2000 and shows 25% less, as
  // better; swapped, the same figures would show 33% more, as worse.
  out["sides"] = ojson::array({metrics_json(report.manual), metrics_json(report.automatic)});
  return out;
}

// Reorders the caller's vector itself, so whatever uses `tools` afterwards sees the new order, the
// same one the metrics list. `render_ui` moves to the front and the others keep their places among
// themselves: a, render_ui, b becomes render_ui, a, b.
void order_and_count_tools(std::vector<ToolSpec>& tools, PromptTestMetrics& metrics) {
  std::stable_partition(tools.begin(), tools.end(),
                        [](const ToolSpec& tool) { return tool.name == "render_ui"; });
  // Both figures start afresh, so a second call with the same metrics does not count the tools
  // twice.
  metrics.tools.clear();
  metrics.tools_chars = 0;
  for (const ToolSpec& tool : tools) {
    metrics.tools.push_back(tool.name);
    // The name is not counted, only the description and the schema in compact form: 40 and 160
    // characters add 200. The page adds this sum to the system prompt's length, which it counts in
    // characters too, so counting bytes here would skew the bars for text outside ASCII.
    metrics.tools_chars += utf8_length(tool.description) + utf8_length(llm::json_compact(tool.input_schema));
  }
}

// Sorts the reply's tool calls into the app to show and a list of other calls; parts that are no
// tool call are passed over. Nothing is run. The app fields are overwritten by each usable render
// call, so the last one wins, while `calls` grows from whatever the metrics already hold.
void read_reply_calls(std::span<const llm::ContentPart> content, PromptTestMetrics& metrics,
                      const std::function<std::string(std::string_view)>& self_contained) {
  for (const auto& part : content) {
    const auto* use = part.as<llm::ContentPart::ToolUse>();
    if (!use) continue;
    const bool openui = use->name == "render_openui";
    const std::string* source = openui                     ? text_member(use->input, "code")
                                : use->name == "render_ui" ? text_member(use->input, "html")
                                                           : nullptr;
    // Reached for any other tool, but also for a render call whose "code" or "html" is missing or
    // not a string. Such a call is listed with its input and leaves the app fields alone.
    if (!source) {
      const std::string input = llm::json_compact(use->input);
      // A tool "search" called with the query "tea" is listed as its name, a space and the compact
      // JSON of its input.
      metrics.calls.push_back(use->name + " " + std::string(utf8_prefix(input, kCallInputChars)));
      continue;
    }
    const std::string* title = text_member(use->input, "title");
    // Set even without a title, so that a later app does not inherit the title of an earlier one.
    // The page then uses the side's name for the frame.
    metrics.app_title = title ? *title : std::string();
    const std::string page = openui ? openui_page_html(metrics.app_title, *source) : *source;
    // An empty `self_contained` is allowed and leaves the page as it is; calling it unchecked
    // would throw.
    metrics.app_page = self_contained ? self_contained(page) : page;
    // Keeps what the model wrote, not the page built from it, so the report can show the source
    // beside the running app.
    metrics.app_source = *source;
    metrics.openui = openui;
  }
}

std::string prompt_test_summary(const PromptTestMetrics& manual, const PromptTestMetrics& automatic) {
  return "Manual: " + side_summary(manual) + " Automatic: " + side_summary(automatic);
}

std::string script_safe_json(const ojson& value) {
  // Bytes that are not valid UTF-8 become the replacement character; the default handler would
  // throw and there would be no page.
  const std::string json = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  // Room for some growth only: each escape turns one byte into six, and the string still grows if
  // there are many.
  out.reserve(json.size() + json.size() / 8);
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else if (c == '&')
      out += "\\u0026";
    else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
             (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9. JSON allows them raw in a string,
      // but older JavaScript engines take them for line ends. Other characters that start with E2,
      // such as a dash, are copied byte by byte below.
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips the two remaining bytes of the character; the loop's own step passes the first.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The slot includes the word null, so the template is valid script even unfilled and would then
// show "No report."
std::string prompt_test_page(const PromptTestReport& report) {
  static constexpr std::string_view kSlot = "/*DATA*/null";
  std::string page(kPage);
  const std::size_t at = page.find(kSlot);
  // The slot is searched once, before the data goes in, so a request or reply that happens to
  // contain the same marker text is left alone.
  page.replace(at, kSlot.size(), script_safe_json(report_json(report)));
  return page;
}

}  // namespace doskel::core::prompt_test
