/*
 * Answers the model's calls for tools that were held back from its turn. Both handlers read the
 * input, settle which names qualify, let grant_tools move those specs and gather their guide
 * sections, and end in finish, which records the outcome. One handler goes by exact name and needs
 * the person's consent for `run_command`; the other puts questions to the clarifier and goes by
 * its scores. They work on the same TurnToolSet, so what one call grants counts as already offered
 * in the next.
 */
#include "core/grants/tool_grants.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/text/utf8.hpp"
#include "core/clarify/clarifier_call.hpp"
#include "core/clarify/clarifier_post.hpp"
#include "core/prompts/prompt_block.hpp"
#include "core/trace/debug_sink.hpp"

namespace doskel::core {
namespace {

using nlohmann::json;

constexpr std::string_view kRunCommand = "run_command";
constexpr std::string_view kNoLookup =
    "Tools cannot be looked up by purpose now. If you know a tool's exact name, ask for it with "
    "request_tools.";
constexpr std::string_view kSituation =
    "A person asked an assistant that builds small apps on screen for something. While answering, the "
    "assistant "
    "says it needs a tool it was not given, for the purpose below. A tool should be given only for what the "
    "person "
    "asked for, in this request or the earlier ones, never for something else.";

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool held_back(const TurnToolSet& tools, std::string_view name) {
  return std::any_of(tools.held_back_specs.begin(), tools.held_back_specs.end(),
                     [&](const ToolSpec& spec) { return spec.name == name; });
}

// An input that is not an object, a missing key and a value that is not a string all read as
// empty, so callers need no type checks of their own.
std::string text_input(const json& input, const char* key) {
  if (!input.is_object() || !input.contains(key) || !input[key].is_string()) return {};
  return std::string(trim_unicode_space(input[key].get<std::string>()));
}

// The record has to be added first: the callback gets the whole list, to put in place of the one
// it had, and not just the new entry.
void finish(TurnToolSet& tools, const GrantContext& context, ToolRequestRecord record) {
  record_tool_request(tools, std::move(record));
  if (context.replace_stats_records) context.replace_stats_records(tools.tool_requests);
}

// `granted` starts out empty; the one path that grants something overwrites it. `candidates` holds
// the names that were open to choice before any grant.
json find_tools_record(std::string_view purpose, std::string_view outcome, std::string_view why,
                       const std::vector<std::string>& candidates) {
  return {{"tool", "find_tools"}, {"by", "purpose"},          {"purpose", purpose},      {"outcome", outcome},
          {"why", why},           {"granted", json::array()}, {"candidates", candidates}};
}

std::vector<std::string> added_lines(const std::vector<std::string>& names) {
  std::vector<std::string> lines;
  for (const auto& name : names) lines.push_back("Added `" + name + "`.");
  return lines;
}

// The earlier requests the clarifier weighs the purpose against: the
// conversation's user texts without the current one, the last 40.
std::vector<std::string> earlier_requests(std::vector<std::string> texts, std::string_view request) {
  const std::string current(trim_unicode_space(request));
  // The last text counts as the current request when it merely begins with it, so anything that
  // follows the typed words in that message does not matter.
  if (!texts.empty() && std::string(trim_unicode_space_start(texts.back())).starts_with(current))
    texts.pop_back();
  // Erasing from the front keeps the newest: of 45 texts the first 5 go. The current request has
  // already been taken off and uses up none of the 40.
  if (texts.size() > 40) texts.erase(texts.begin(), texts.end() - 40);
  return texts;
}

}  // namespace

std::vector<std::string> read_tool_names(const json& names) {
  std::vector<std::string> out;
  if (!names.is_array()) return out;
  // The first mention sets the order: [" a", 3, "a", "b"] gives "a", "b".
  for (const auto& item : names) {
    if (!item.is_string()) continue;
    std::string name(trim_unicode_space(item.get<std::string>()));
    if (name.empty() || contains(out, name)) continue;
    out.push_back(std::move(name));
  }
  return out;
}

std::string squeeze_text(std::string_view text) {
  std::string out;
  bool space = false;
  for (char32_t c : utf8_decode_lossy(text)) {
    const bool white = c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' || c == U'\v' ||
                       c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
                       c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
    if (white) {
      space = true;
      continue;
    }
    // A run of white space is only noted when met and written before the next visible character,
    // so runs at either end leave nothing: "  a \n b " becomes "a b".
    if (space && !out.empty()) out.push_back(' ');
    space = false;
    out += utf8_encode(std::u32string_view(&c, 1));
  }
  // The limit is counted in characters, not bytes, so the cut cannot split one. The ellipsis comes
  // on top of the 300.
  if (utf8_length(out) > 300) return std::string(utf8_prefix(out, 300)) + "…";
  return out;
}

std::vector<std::string> grant_tools(TurnToolSet& tools, const std::vector<std::string>& names) {
  std::vector<std::string> sections;
  for (const auto& name : names) {
    auto spec = std::find_if(tools.held_back_specs.begin(), tools.held_back_specs.end(),
                             [&](const ToolSpec& s) { return s.name == name; });
    // A name that is not held back is passed over silently. That covers a name repeated in the
    // list, because its spec has left held_back_specs by then.
    if (spec == tools.held_back_specs.end()) continue;
    // The spec is moved out before the erase, which invalidates the iterator.
    ToolSpec granted = std::move(*spec);
    tools.held_back_specs.erase(spec);
    tools.offered_names.push_back(name);
    tools.granted_names.push_back(name);

    // One pass over the guide is made for each granted tool. `section` is the text being gathered,
    // if one is open, and `level` is the level of the block that opened it; finished sections wait
    // in `found`.
    std::optional<std::string> section;
    int level = 0;
    std::vector<std::string> found;
    auto end_section = [&] {
      if (section) found.push_back(std::move(*section));
      section.reset();
    };
    auto maybe_start = [&](const prompts::PromptBlock& block, const std::string& text) {
      if (!block.marker || block.marker->screen_windows) return;
      if (!prompts::tool_matches_patterns(block.marker->tools, name)) return;
      // Titles are remembered in the tool set, across tools and calls. A section that fits two
      // granted tools is therefore given with the first only, and blocks that share a title count
      // as one section.
      if (contains(tools.sent_sections, block.title)) return;
      tools.sent_sections.push_back(block.title);
      level = block.level;
      section = prompts::strip_marker_comments(text);
    };
    for (const auto& text : tools.guide_blocks) {
      const auto block = prompts::parse_prompt_block(text);
      if (!block) {
        // Text that does not parse as a block continues the open section, and is dropped when none
        // is open.
        if (section) *section += prompts::strip_marker_comments(text);
        continue;
      }
      if (section) {
        // A block stays in the section when it lies deeper and its marker, if any, names no tools
        // or fits this one. Under a section of level 2, an unmarked block of level 3 joins; a
        // block of level 2, or one of level 3 marked for other tools, closes it.
        const bool belongs =
            block->level > level && (!block->marker || block->marker->tools.empty() ||
                                     prompts::tool_matches_patterns(block->marker->tools, name));
        if (belongs) {
          *section += prompts::strip_marker_comments(text);
          continue;
        }
        end_section();
      }
      // The block that has just closed a section may open the next one, so it is tested here as
      // well.
      maybe_start(*block, text);
    }
    // The last section has no later block to close it.
    end_section();
    for (auto& text : found) {
      std::string trimmed(trim_unicode_space(text));
      if (!trimmed.empty()) sections.push_back(std::move(trimmed));
    }
    tools.granted_specs.push_back(std::move(granted));
  }
  return sections;
}

void record_tool_request(TurnToolSet& tools, ToolRequestRecord record) {
  // The debug feed comes first, because the next line moves the record away.
  emit_debug_event("tool_request", record);
  tools.tool_requests.push_back(std::move(record));
}

std::string join_tool_answer(const std::vector<std::string>& lines,
                             const std::vector<std::string>& sections) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  if (sections.empty()) return out;
  out += "\n\nInstructions for the tools added, from your guide:\n\n";
  for (std::size_t i = 0; i < sections.size(); ++i) out += (i ? "\n\n" : "") + sections[i];
  return out;
}

GrantAnswer handle_request_tools(TurnToolSet& tools, const json& input, const GrantContext& context) {
  // Input without usable names becomes a null value, which read_tool_names turns into an empty
  // list, so each such case ends in the one error answer below.
  const auto names = read_tool_names(input.is_object() && input.contains("names") ? input["names"] : json());
  const std::string reason = text_input(input, "reason");
  if (names.empty()) {
    finish(tools, context,
           {{"tool", "request_tools"},
            {"by", "name"},
            {"names", json::array()},
            {"reason", reason},
            {"outcome", "invalid"},
            {"why", "no names given"},
            {"decisions", json::array()},
            {"granted", json::array()}});
    return {"Give the tools' names in `names`.", true};
  }
  bool run_allowed = false;
  // The person is asked once, before the loop, and only when the tool is both named and still held
  // back. Without a callback the flag stays false and the loop reports a refusal.
  if (contains(names, kRunCommand) && held_back(tools, kRunCommand) && context.approve_run_command)
    run_allowed = context.approve_run_command(std::string(kRunCommand), reason);

  std::vector<std::string> granted, lines;
  json decisions = json::array();
  // The loop only decides; nothing moves until grant_tools runs after it, so each name is judged
  // against the same state. The order of the tests matters: the two `run_command` cases must come
  // before the general held-back case, which would grant the tool without consent.
  for (const auto& name : names) {
    std::string why, line;
    if (contains(tools.offered_names, name)) {
      why = "already offered", line = "`" + name + "` is already offered.";
    } else if (contains(tools.turned_off_names, name)) {
      why = "turned off in /model-tools";
      line = "`" + name + "` is turned off by the user in /model-tools; only they can turn it on there.";
    } else if (name == kRunCommand && held_back(tools, name) && !run_allowed) {
      why = "the user said no", line = "The user did not allow `" + name + "` for this request.";
    } else if (name == kRunCommand && held_back(tools, name)) {
      why = "the user said yes", line = "Added `" + name + "`.", granted.push_back(name);
    } else if (held_back(tools, name)) {
      why = "left out of this request", line = "Added `" + name + "`.", granted.push_back(name);
    } else {
      why = "unknown", line = "There is no tool named `" + name + "` here.";
    }
    decisions.push_back({{"name", name}, {"added", contains(granted, name)}, {"why", why}});
    lines.push_back(std::move(line));
  }
  const auto sections = grant_tools(tools, granted);
  const bool any = !granted.empty();
  finish(tools, context,
         {{"tool", "request_tools"},
          {"by", "name"},
          {"names", names},
          {"reason", reason},
          {"outcome", any ? "granted" : "refused"},
          {"why", any ? "left out of this request" : "none of the tools asked for could be added"},
          {"decisions", decisions},
          {"granted", granted}});
  // A refusal is not flagged as an error, since the call itself was well formed; the lines say
  // what became of each name.
  return {join_tool_answer(lines, sections), false};
}

GrantAnswer handle_find_tools(TurnToolSet& tools, const json& input, const GrantContext& context) {
  const std::string purpose = text_input(input, "purpose");
  std::vector<const ToolSpec*> candidates;
  std::vector<std::string> names;
  for (const auto& spec : tools.held_back_specs) {
    // `run_command` is not open to a search by purpose, because the question to the person is put
    // only in handle_request_tools.
    if (spec.name == kRunCommand) continue;
    candidates.push_back(&spec);
    names.push_back(spec.name);
  }
  // The cases that need no judgement are settled first, so the clarifier is called only with a
  // purpose, at least one candidate and a client to call through.
  if (purpose.empty()) {
    finish(tools, context, find_tools_record(purpose, "invalid", "no purpose given", names));
    return {"Say what the tool should do in `purpose`.", true};
  }
  if (candidates.empty()) {
    finish(tools, context, find_tools_record(purpose, "none", "no tool left to add", names));
    return {"There are no other tools for this request.", false};
  }
  if (!context.clarifier || !context.http) {
    finish(tools, context,
           find_tools_record(purpose, "none", "no prompt clarifier: nothing is added", names));
    return {std::string(kNoLookup), false};
  }

  const std::string request(trim_unicode_space(context.request));
  json state = {{"request", request},
                {"language", context.language},
                {"situation", kSituation},
                {"assistant_purpose", squeeze_text(purpose)}};
  std::string earlier;
  for (const auto& text : earlier_requests(context.message_texts, context.request)) {
    // Squeezing leaves no line break inside a text, so in the joined string each line is one
    // earlier request.
    std::string squeezed = squeeze_text(text);
    if (squeezed.empty()) continue;
    earlier += (earlier.empty() ? "" : "\n") + squeezed;
  }
  if (!earlier.empty()) state["earlier_requests"] = earlier;
  json questions = {
      {"reasonable",
       {{"type", "noul"},
        {"instructions",
         "Does the assistant's purpose follow from what the person asked for, in this request or the "
         "earlier ones?"}}}};
  // Questions are keyed by position, "tool_0", "tool_1" and so on, and the answers are matched to
  // `candidates` by the same index below. The two loops must run over the same unchanged list.
  for (std::size_t i = 0; i < candidates.size(); ++i)
    questions["tool_" + std::to_string(i)] = {
        {"type", "noul"},
        {"instructions", "Does the tool " + candidates[i]->name + " serve the assistant's purpose? " +
                             squeeze_text(candidates[i]->description)}};
  const json question = {{"model", context.clarifier->model()}, {"state", state}, {"questions", questions}};
  json event = {{"request", context.request},
                {"lang", context.language},
                {"for", "grant"},
                {"url", clarifier_url(context.clarifier->endpoint())},
                {"model", context.clarifier->model()}};

  const auto ready = std::chrono::steady_clock::now();
  const auto answer = clarifier_call(ClarifierCall{
      *context.clarifier, *context.http, question, "grant", context.timeout, event, {}, context.stop});
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ready);
  // A failed call grants nothing. The null values tell it apart in the records from a call whose
  // answer gave no usable scores, where `scores` is an object.
  if (!answer) {
    json record = find_tools_record(
        purpose, "none", "the prompt clarifier gave no answer (see its clarifier event): nothing is added",
        names);
    record["reasonable"] = nullptr;
    record["scores"] = nullptr;
    record["ms"] = ms.count();
    finish(tools, context, std::move(record));
    return {std::string(kNoLookup), false};
  }

  std::optional<double> reasonable;
  if (const Typed* typed = noul_answer(*answer, "reasonable")) reasonable = typed->noul;
  json scores = json::object();
  std::vector<std::pair<double, std::size_t>> kept;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Typed* typed = noul_answer(*answer, "tool_" + std::to_string(i));
    // Infinity would pass the threshold below, so scores that are not finite are sorted out here.
    // They are recorded as null, like missing ones.
    if (!typed || !std::isfinite(typed->noul)) {
      scores[candidates[i]->name] = nullptr;
      continue;
    }
    scores[candidates[i]->name] = typed->noul;
    // Scores of 0.9, 0.2 and 0.3 keep the first and third tool; all three appear in the record.
    if (typed->noul >= 0.3) kept.emplace_back(typed->noul, i);
  }
  // Best score first, as only the first four are granted. The stable sort lets equal scores keep
  // the order of held_back_specs, so the choice among them does not vary.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  auto with_keys = [&](json record) {
    record["reasonable"] = reasonable ? json(*reasonable) : json(nullptr);
    record["scores"] = scores;
    record["ms"] = ms.count();
    return record;
  };
  // This gate stands above the tools' own scores: with 0.4 here, a tool scored 0.9 is still
  // refused. A missing answer counts as a no.
  const bool follows = reasonable && std::isfinite(*reasonable) && *reasonable >= 0.5;
  if (follows && !kept.empty()) {
    // The names are copied because `candidates` points into held_back_specs, from which
    // grant_tools erases. No candidate may be read after that call.
    std::vector<std::string> granted;
    for (std::size_t i = 0; i < kept.size() && i < 4; ++i)
      granted.push_back(candidates[kept[i].second]->name);
    json record = with_keys(find_tools_record(purpose, "granted", "left out of this request", names));
    record["granted"] = granted;
    const auto sections = grant_tools(tools, granted);
    finish(tools, context, std::move(record));
    return {join_tool_answer(added_lines(granted), sections), false};
  }
  if (follows) {
    finish(tools, context,
           with_keys(find_tools_record(purpose, "none", "the prompt clarifier: no tool serves the purpose",
                                       names)));
    return {"There is no tool for that purpose.", false};
  }
  finish(
      tools, context,
      with_keys(find_tools_record(
          purpose, "refused", "the prompt clarifier: the purpose does not follow from the requests", names)));
  return {
      "Refused: that purpose does not follow from what the user asked for, so no tool was added. Do what the "
      "request asks with the tools you have.",
      false};
}

}  // namespace doskel::core
