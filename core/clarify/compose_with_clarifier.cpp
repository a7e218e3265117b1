/*
 * Composes the prompt text and tool list for one turn, putting whatever the situation leaves open
 * to a clarifier in a single call. compose_prompt_with_clarifier settles the render tool where it
 * can, sends the questions, then decides the render tool, the tools and the parts in that order,
 * because each step reads the result of the one before. Question ids carry positions in `texts`
 * and `offered`, so asking and reading must use the same spans. assemble_by turns the decisions
 * into text, and assemble_prompt_by_decisions reuses it to replay stored flags without a new call.
 */
#include "core/clarify/compose_with_clarifier.hpp"

#include <algorithm>
#include <cmath>

#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "core/clarify/clarifier.hpp"
#include "core/clarify/clarifier_answer.hpp"
#include "core/clarify/clarifier_call.hpp"
#include "core/clarify/clarifier_post.hpp"
#include "core/prompts/builtin_blocks.hpp"
#include "core/prompts/prompt_block.hpp"
#include "core/tools/tool_offering.hpp"
#include "core/trace/debug_sink.hpp"

namespace doskel::core {
namespace {

constexpr double kNeed = 0.3;

constexpr std::string_view kSituation =
    "A request a person types to an assistant that builds small apps on screen, or answers in words. The "
    "assistant's guide is in parts and it has tools; it is sent only the parts and tools this request needs, "
    "so "
    "it should get each one that answering it, or building and changing the app it asks for, could need.";
constexpr std::string_view kShownWith =
    "How should the assistant build the app this request asks for, or the one it would show to answer it?";
constexpr std::string_view kRenderUiCriterion =
    "As a complete HTML page with its own code: anything that needs drawing, animation, a running timer, "
    "drag "
    "and drop or free-form code, such as games, canvas, audio, camera, maps, editors, simulations, "
    "scientific and "
    "graphing calculators, a page of rich text, or an answer in words";
constexpr std::string_view kRenderOpenuiCriterion =
    "From ready-made components: forms, calculators and converters, settings, checklists, to-do lists, "
    "trackers, "
    "boards and other apps that keep records, dashboards, tables and charts, lists, comparisons and "
    "summaries, "
    "questions to the person";

bool listed(std::span<const std::string> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

bool offers(std::span<const ToolSpec> tools, std::string_view name) {
  return std::ranges::any_of(tools, [&](const ToolSpec& tool) { return tool.name == name; });
}

// Lets a title that holds code names read as plain words inside a question.
std::string without_backticks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '`') out += c;
  return out;
}

// Tells whether decide_part will depend on the clarifier for this part. The tests repeat the fixed
// rules found there and have to change together with them: a rule added only there wastes a
// question, and one added only here leaves the part unasked, so an answered turn sends it as
// "silent".
bool part_asked(const prompts::PromptBlock& block, std::span<const ToolSpec> offered,
                const ComposeContext& context) {
  if (block.marker && block.marker->screen_windows && !context.multiple_windows) return false;
  // render_openui is withheld because the render tool may still be open at this point. A part tied
  // to that tool alone gets no question of its own; it follows the render tool once that is
  // chosen.
  std::vector<std::string> names;
  for (const ToolSpec& tool : offered)
    if (tool.name != "render_openui") names.push_back(tool.name);
  if (prompts::block_tools_none_offered(block, names)) return false;
  if (prompts::block_tools_any_listed(block, context.tools_used, context.tools_wanted)) return false;
  return !prompts::is_how_to_respond_title(block.title);
}

nlohmann::json noul_question(std::string instructions) {
  return {{"type", "noul"}, {"instructions", std::move(instructions)}};
}

// Builds the body of the clarifier request: the model, the state that describes the turn, and the
// questions by id. The ids use positions, so skipped entries leave gaps: when part 0 has no
// heading and part 1 is asked, the first part id is "part_1". decide_part and decide_tool rebuild
// the same ids to find their answers.
nlohmann::json question_set(std::string_view model, std::span<const std::string> texts,
                            std::span<const ToolSpec> offered, const ComposeContext& context,
                            bool ask_shown_with) {
  nlohmann::json state = {{"request", std::string(trim_unicode_space(context.request))},
                          {"language", context.language},
                          {"situation", kSituation}};
  std::string earlier;
  // Only the six newest requests are sent: with 9 of them skip is 3 and entries 3 to 8 remain. The
  // size is tested first because the subtraction is unsigned, and 4 - 6 would wrap to a huge
  // number.
  const std::size_t skip = context.earlier_requests.size() > 6 ? context.earlier_requests.size() - 6 : 0;
  for (std::size_t i = skip; i < context.earlier_requests.size(); ++i) {
    const std::string shortened = shorten_text(context.earlier_requests[i]);
    // A request made only of whitespace shortens to nothing and would otherwise add a blank line.
    if (shortened.empty()) continue;
    if (!earlier.empty()) earlier += "\n";
    earlier += shortened;
  }
  // The key is left out altogether when there is nothing to tell, as is "tools_already_used"
  // below.
  if (!earlier.empty()) state["earlier_requests"] = earlier;
  if (!context.tools_used.empty()) {
    std::string used;
    for (const std::string& name : context.tools_used) used += (used.empty() ? "" : ", ") + name;
    state["tools_already_used"] = used;
  }
  // Made an object at once, so that it is sent as {} and not as null when nothing gets asked.
  nlohmann::json questions = nlohmann::json::object();
  // The criteria keys are the tool names themselves: choose_render_tool compares the returned
  // choice with them, and decide_render_tool looks up the probabilities by them.
  if (ask_shown_with)
    questions["shown_with"] = {
        {"type", "choice"},
        {"instructions", kShownWith},
        {"criteria", {{"render_ui", kRenderUiCriterion}, {"render_openui", kRenderOpenuiCriterion}}}};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto block = prompts::parse_prompt_block(texts[i]);
    // A part without a heading gets no question, since assemble_by lets it follow the part before
    // it.
    if (!block || !part_asked(*block, offered, context)) continue;
    std::string summary = prompts::block_summary(texts[i]);
    // Keeps the question from ending in a bare colon when the part has no summary.
    if (summary.empty()) summary = "(no description)";
    questions["part_" + std::to_string(i)] =
        noul_question("Does the assistant need this part of its guide for this request? " +
                      without_backticks(block->title) + ": " + summary);
  }
  const ToolQuestionContext tool_context{context.tools_used, context.tools_wanted};
  for (std::size_t i = 0; i < offered.size(); ++i) {
    if (!tool_needs_question(tool_context, offered[i].name)) continue;
    questions["tool_" + std::to_string(i)] = noul_question(
        "The assistant shows every app on screen with render_ui or render_openui, never as a file. Besides "
        "that, "
        "does this request need the tool " +
        offered[i].name + "? " + shorten_text(offered[i].description));
  }
  return {{"model", std::string(model)}, {"state", std::move(state)}, {"questions", std::move(questions)}};
}

// An absent answer and an answer without this id both come back as none. Callers that treat the
// two differently test `answer` themselves.
std::optional<double> noul_of(const std::optional<Answer>& answer, const std::string& id) {
  if (!answer) return std::nullopt;
  const Typed* typed = noul_answer(*answer, id);
  if (!typed) return std::nullopt;
  return typed->noul;
}

// "needed" at 0.3 or more; a probability that is no number is not needed.
ComposeDecision by_probability(std::string name, double p) {
  // Comparisons with NaN are false, so such a value falls through to the second return. It still
  // counts as answered and keeps its p.
  if (p >= kNeed) return {std::move(name), "needed", "prompt clarifier: needed", true, true, p};
  return {std::move(name), "not_needed", "prompt clarifier: not needed", false, true, p};
}

// The ordered JSON type keeps the keys as inserted, so each entry reads name, kept, p, why.
nlohmann::ordered_json decisions_json(const std::vector<const ComposeDecision*>& decisions) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const ComposeDecision* d : decisions) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["name"] = d->name;
    entry["kept"] = d->kept;
    // Null stands for "no probability". Without the `answered` test, the 0 that fixed rules put
    // into p would look like a real answer, and JSON has no way to write NaN or infinity.
    entry["p"] = d->answered && std::isfinite(d->p) ? nlohmann::ordered_json(d->p) : nullptr;
    entry["why"] = d->why;
    out.push_back(std::move(entry));
  }
  return out;
}

// Nesting: a part under a left-out heading is left out whatever its own
// decision; parts without a heading follow the part before them.
prompts::ComposedPrompt assemble_by(std::span<const std::string> texts,
                                    const std::vector<std::optional<bool>>& own,
                                    std::vector<bool>* sent = nullptr) {
  prompts::ComposedPrompt composed;
  // The headings that enclose the current part, outermost first, each with its level and whether
  // it is really sent. Take levels 1 (kept), 2 (left out), 3 (kept on its own), 2 (kept on its
  // own): the third is left out under the second, while the fourth pops both of them, finds level
  // 1 kept and is sent.
  std::vector<std::pair<int, bool>> open;
  // Starts as true so that text before the first heading is sent.
  bool kept = true;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (const auto block = prompts::parse_prompt_block(texts[i])) {
      while (!open.empty() && open.back().first >= block->level) open.pop_back();
      // The stack holds the result after nesting, so looking at the nearest heading is enough to
      // carry a left-out state down to any depth. A heading without a decision of its own counts
      // as left out.
      kept = (open.empty() || open.back().second) && own[i].value_or(false);
      open.emplace_back(block->level, kept);
      if (kept) composed.sections.push_back(block->title);
    }
    // Gets one entry per text, headings or not, so that callers can index it like `texts`.
    if (sent) sent->push_back(kept);
    // Parts are joined with nothing between them, so the line breaks have to come from the texts
    // themselves.
    if (kept) composed.text += prompts::strip_marker_comments(texts[i]);
  }
  return composed;
}

}  // namespace

// A whitespace run is only remembered, and its single space is written when the next visible
// character arrives. Leading and trailing whitespace therefore vanish: "  a  b " becomes "a b".
// Working on decoded characters keeps the cut from splitting a UTF-8 sequence.
std::string shorten_text(std::string_view text) {
  std::u32string chars;
  bool space = false;
  for (char32_t c : utf8_decode_lossy(text)) {
    if (is_unicode_white_space(c)) {
      space = !chars.empty();
      continue;
    }
    if (space) chars += U' ';
    space = false;
    chars += c;
  }
  // Exactly 300 characters pass unchanged; 301 become 300 plus the ellipsis, which makes the
  // result 301 long.
  if (chars.size() <= 300) return utf8_encode(chars);
  return utf8_encode(std::u32string_view(chars).substr(0, 300)) + "…";
}

// The order of the tests is the rule: what is offered comes first, then what is wanted, then what
// was used. None is returned only when both render tools are offered, neither was used and
// render_openui is not wanted, and only then is the clarifier asked to choose.
std::optional<std::pair<std::string, std::string>> render_tool_reason(std::span<const ToolSpec> offered,
                                                                      const ComposeContext& context) {
  if (!offers(offered, "render_openui"))
    return std::pair<std::string, std::string>{"render_ui",
                                               "always offered: nothing can be shown without it"};
  if (!offers(offered, "render_ui"))
    return std::pair<std::string, std::string>{"render_openui", "the only tool here that shows an app"};
  if (listed(context.tools_wanted, "render_openui"))
    return std::pair<std::string, std::string>{"render_openui",
                                               "asked for with /open-ui, or an OpenUI app is on screen"};
  // An earlier use of render_openui also leads to render_ui here, because a wanted render_openui
  // has already returned above.
  if (listed(context.tools_used, "render_ui") || listed(context.tools_used, "render_openui"))
    return std::pair<std::string, std::string>{
        "render_ui", "the app on screen is not an OpenUI app: its follow-ups keep render_ui"};
  return std::nullopt;
}

namespace {

// The render tool that shows the app, why, and the clarifier's answer when
// it chose.
struct RenderChoice {
  // The default that stands whenever neither the situation nor the clarifier names a tool.
  std::string tool = "render_ui";
  std::string why;
  // Borrowed from the answer given to choose_render_tool, which must stay alive as long as this
  // choice is read. Null when the clarifier did not choose.
  const Typed* shown_with = nullptr;
};

// The situation outranks the clarifier. Each branch sets `why`, since decide_render_tool shows it
// as the reason for the chosen tool.
RenderChoice choose_render_tool(const std::optional<std::pair<std::string, std::string>>& situation,
                                const std::optional<Answer>& answer) {
  RenderChoice choice;
  if (situation) {
    std::tie(choice.tool, choice.why) = *situation;
  } else if (!answer) {
    choice.why = "no answer from the prompt clarifier: the usual prompt shows apps with render_ui";
  } else if (const Typed* shown_with = choice_answer(*answer, "shown_with")) {
    choice.shown_with = shown_with;
    // Any choice other than "render_openui" counts as render_ui, an unexpected word included, so
    // `tool` holds one of the two names.
    choice.tool = shown_with->choice == "render_openui" ? "render_openui" : "render_ui";
    choice.why = choice.tool == "render_openui" ? "prompt clarifier: an app from OpenUI's components"
                                                : "prompt clarifier: an HTML page";
  } else {
    choice.why = "the prompt clarifier did not say: render_ui";
  }
  return choice;
}

// Keeps the chosen render tool and drops the other. decide_tool comes here before it looks at used
// or wanted tools, so those lists cannot keep both.
ComposeDecision decide_render_tool(const std::string& name, const RenderChoice& render) {
  ComposeDecision d =
      name == render.tool
          ? ComposeDecision{name, "shows", render.why, true, false, 0}
          : ComposeDecision{name,  "other_shows", "only one tool shows the app, and it is the other one",
                            false, false,         0};
  // The probability is only reported here: `kept` already follows the choice and is not measured
  // against kNeed. A name missing from the probabilities is reported as 0.
  if (render.shown_with) {
    const auto& probabilities = render.shown_with->probabilities;
    const auto found = probabilities.find(name);
    d.answered = true;
    d.p = found == probabilities.end() ? 0 : found->second;
  }
  return d;
}

// Fixed rules come first, then the clarifier, then the usual set. `i` must be the tool's position
// in `offered`, because the question id is built from it.
ComposeDecision decide_tool(std::size_t i, const std::string& name, const RenderChoice& render,
                            const ComposeContext& context, const std::optional<Answer>& answer) {
  if (name == "render_ui" || name == "render_openui") return decide_render_tool(name, render);
  if (listed(context.tools_used, name))
    return {name, "used", "already used in this conversation", true, false, 0};
  if (listed(context.tools_wanted, name))
    return {name, "kept", "asked for, or needed by the app on screen", true, false, 0};
  if (answer) {
    if (const auto p = noul_of(answer, "tool_" + std::to_string(i))) return by_probability(name, *p);
    // Reached both for a tool that question_set did not ask about and for an id the reply lacks.
    return {name, "silent", "the prompt clarifier did not say: offered", true, false, 0};
  }
  // This list counts only when there is no answer at all; an answer that is silent about a tool
  // keeps it even if it is listed here.
  if (listed(context.tools_outside_usual, name))
    return {name,  "unanswered", "no answer from the prompt clarifier: not in the usual prompt",
            false, false,        0};
  return {name, "unanswered", "no answer from the prompt clarifier: every tool is offered", true, false, 0};
}

// Each offered tool's decision; answers the names of the tools kept.
std::vector<std::string> decide_tools(std::span<const ToolSpec> offered, const RenderChoice& render,
                                      const ComposeContext& context, const std::optional<Answer>& answer,
                                      CompositionOutcome& out) {
  // Each offered tool lands either here or in left_out_tools, and tool_decisions keeps the order
  // of `offered`.
  std::vector<std::string> names;
  for (std::size_t i = 0; i < offered.size(); ++i) {
    ComposeDecision d = decide_tool(i, offered[i].name, render, context, answer);
    if (d.kept)
      names.push_back(offered[i].name);
    else
      out.left_out_tools.push_back(offered[i].name);
    out.tool_decisions.push_back(std::move(d));
  }
  return names;
}

// The two rules that leave a part out come before those that keep it, so a part whose tools were
// used earlier still goes when none of them is kept this turn. The clarifier is consulted after
// the fixed rules, and the usual prompt decides only when there is no answer.
ComposeDecision decide_part(std::size_t i, const prompts::PromptBlock& block,
                            std::span<const std::string> kept_tools, const RenderChoice& render,
                            const ComposeContext& context, const std::optional<Answer>& answer) {
  const prompts::PromptMarker* marker = block.marker ? &*block.marker : nullptr;
  const std::string& title = block.title;
  // The size test guards the subscript, as the list may be shorter than the parts: with two
  // entries, part 2 counts as usual.
  const bool in_usual = i >= context.in_usual_prompt.size() || context.in_usual_prompt[i];
  if (marker && marker->screen_windows && !context.multiple_windows)
    return {title, "windows", "only with more than one window on screen", false, false, 0};
  if (prompts::block_tools_none_offered(block, kept_tools))
    return {title, "no_tools", "none of its tools is offered", false, false, 0};
  // Nothing opposite is needed for render_ui: render_openui is then missing from kept_tools, and a
  // guide for that tool alone has already stopped at the rule above.
  if (render.tool == "render_openui" && marker &&
      prompts::tool_matches_patterns(marker->tools, "render_openui"))
    return {title, "guide", "the guide to render_openui, which shows the app", true, false, 0};
  if (prompts::block_tools_any_listed(block, context.tools_used, context.tools_wanted))
    return {title, "used", "its tools were already used, asked for or needed", true, false, 0};
  if (prompts::is_how_to_respond_title(title))
    return {title, "always", "always sent: when to show an app and when to answer in words", true, false, 0};
  if (const auto p = noul_of(answer, "part_" + std::to_string(i))) return by_probability(title, *p);
  if (answer) return {title, "silent", "the prompt clarifier did not say: sent", true, false, 0};
  if ((marker && marker->mode_auto) || !in_usual)
    return {
        title, "unanswered", "no answer from the prompt clarifier: as the usual prompt, which leaves it out",
        false, false,        0};
  return {title, "unanswered", "no answer from the prompt clarifier: as the usual prompt", true, false, 0};
}

// Each part's own decision, then the prompt assembled with nesting: a part
// kept on its own but inside a part left out is marked so.
void decide_and_assemble_parts(std::span<const std::string> texts, std::span<const std::string> kept_tools,
                               const RenderChoice& render, const ComposeContext& context,
                               const std::optional<Answer>& answer, CompositionOutcome& out) {
  std::vector<std::optional<bool>> own(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto block = prompts::parse_prompt_block(texts[i]);
    // Placeholders keep part_decisions and kept_flags aligned with `texts`. The false flag does
    // not mean the part is left out; its fate is settled by the part before it.
    if (!block) {
      out.part_decisions.emplace_back();
      out.kept_flags.push_back(false);
      continue;
    }
    ComposeDecision d = decide_part(i, *block, kept_tools, render, context, answer);
    own[i] = d.kept;
    out.kept_flags.push_back(d.kept);
    out.part_decisions.emplace_back(std::move(d));
  }

  std::vector<bool> sent;
  const prompts::ComposedPrompt composed = assemble_by(texts, own, &sent);
  out.text = composed.text;
  out.sections = composed.sections;
  // Only the decision shown to the person's side changes here. kept_flags keeps the part's own
  // choice, so that assemble_prompt_by_decisions can nest afresh when an enclosing part changes
  // its state.
  for (std::size_t i = 0; i < out.part_decisions.size(); ++i)
    if (auto& d = out.part_decisions[i]; d && d->kept && !sent[i]) {
      d->code = "inside";
      d->why = "inside a part that is left out";
      d->kept = false;
    }
}

// The "compose" debug event: every decision and the prompt's size.
void note_composition(std::span<const std::string> texts, std::span<const ToolSpec> offered,
                      const ComposeContext& context, bool asked, const char* why, CompositionOutcome& out) {
  // These point into the vectors of `out`, which must not grow until decisions_json has read them.
  std::vector<const ComposeDecision*> parts, tools;
  for (const auto& d : out.part_decisions)
    if (d) parts.push_back(&*d);
  for (const auto& d : out.tool_decisions) tools.push_back(&d);
  // The size if every part were sent, counted in characters and without marker comments so that it
  // compares with "sent_chars".
  std::size_t chars = 0;
  for (const std::string& text : texts) chars += utf8_length(prompts::strip_marker_comments(text));

  auto& event = out.decisions;
  event = nlohmann::ordered_json::object();
  event["request"] = context.request;
  event["asked"] = asked;
  event["why"] = why;
  event["need"] = kNeed;
  event["parts"] = decisions_json(parts);
  event["tools"] = decisions_json(tools);
  event["chars"] = chars;
  event["sent_chars"] = utf8_length(out.text);
  // Cannot wrap below zero, because decide_tools adds at most one left-out name per offered tool.
  event["offered"] = offered.size() - out.left_out_tools.size();
  event["dropped"] = out.left_out_tools;
  // The conversion gives the emitted copy sorted keys; `out.decisions` keeps the order written
  // above.
  emit_debug_event("compose", nlohmann::json(event));
}

}  // namespace

CompositionOutcome compose_prompt_with_clarifier(std::chrono::milliseconds timeout, Clarifier* handle,
                                                 llm::HttpClient& client, std::span<const std::string> texts,
                                                 std::span<const ToolSpec> offered,
                                                 const ComposeContext& context, std::stop_token stop) {
  // Settled before the call because a result here removes the "shown_with" question from it.
  const auto situation_render = render_tool_reason(offered, context);
  // Stays empty both without a clarifier and after a call that gave nothing, so the steps below
  // handle the two alike; only `why` tells them apart.
  std::optional<Answer> answer;
  if (handle) {
    const nlohmann::json questions =
        question_set(handle->model(), texts, offered, context, !situation_render.has_value());
    nlohmann::json event = {{"request", context.request},
                            {"lang", context.language},
                            {"for", "prompt"},
                            {"url", clarifier_url(handle->endpoint())},
                            {"model", handle->model()}};
    answer = clarifier_call({*handle, client, questions, "prompt", timeout, event, {}, stop});
  }
  const char* why = !handle ? "no prompt clarifier: the usual prompt and every tool"
                    : !answer
                        ? "the prompt clarifier gave no answer (see its clarifier event): the usual prompt "
                          "and every tool"
                        : "the prompt clarifier composed the prompt";

  const RenderChoice render = choose_render_tool(situation_render, answer);
  CompositionOutcome out;
  // Parts need the kept tools to know which of them still have a tool, and the event is written
  // last because it reads the finished text and the left-out list.
  const std::vector<std::string> kept_tools = decide_tools(offered, render, context, answer, out);
  decide_and_assemble_parts(texts, kept_tools, render, context, answer, out);
  note_composition(texts, offered, context, answer.has_value(), why, out);
  return out;
}

// Replays the flags of an earlier composition, so `texts` must be in the same order as then. A
// guide marked for render_openui ignores its flag: stored as false while render_ui showed the app,
// it is sent once `render_tool` is "render_openui". Nesting is worked out again.
prompts::ComposedPrompt assemble_prompt_by_decisions(std::span<const std::string> texts,
                                                     const std::vector<bool>& kept_flags,
                                                     std::string_view render_tool) {
  std::vector<std::optional<bool>> own(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto block = prompts::parse_prompt_block(texts[i]);
    if (!block) continue;
    if (block->marker && prompts::tool_matches_patterns(block->marker->tools, "render_openui"))
      own[i] = render_tool == "render_openui";
    else
      own[i] = i < kept_flags.size() && kept_flags[i];
  }
  return assemble_by(texts, own);
}

}  // namespace doskel::core
