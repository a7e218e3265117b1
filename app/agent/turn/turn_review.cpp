/*
 * Builds the JSON that the tools and parts reviews show, and turns their answers back into a tool
 * list and a prompt. These functions share no state; what ties the parts payload to the reassembly
 * is the index of a text in `texts`, so both must be given the same list in the same order. A
 * separate scan collects connector ids from page sources.
 */
#include "app/agent/turn/turn_review.hpp"

#include <algorithm>

#include "core/prompts/prompt_block.hpp"

namespace doskel::app {
namespace {

// A missing probability becomes JSON null, so the "p" key is present either way.
nlohmann::json probability(const std::optional<double>& p) {
  return p ? nlohmann::json(*p) : nlohmann::json();
}

bool named(std::span<const std::string> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

}  // namespace

std::vector<std::string> connector_ids_in_pages(std::span<const std::string> pages) {
  static constexpr std::string_view kCall = "doskel.connector(";
  std::vector<std::string> ids;
  for (const std::string& page : pages) {
    for (std::size_t at = page.find(kCall); at != std::string::npos; at = page.find(kCall, at + 1)) {
      const std::size_t open = at + kCall.size();
      if (open >= page.size()) break;
      const char quote = page[open];
      // An argument that is not a quoted literal, such as a variable, is passed over and the
      // search goes on behind it.
      if (quote != '"' && quote != '\'' && quote != '`') continue;
      const std::size_t close = page.find(quote, open + 1);
      // Without a closing quote the rest of this page is given up; the next page is still scanned.
      if (close == std::string::npos) break;
      // For doskel.connector("a1") at position 0, open is 17 and close is 20, so two characters
      // are taken from 18.
      std::string id = page.substr(open + 1, close - open - 1);
      if (!id.empty() && !named(ids, id)) ids.push_back(std::move(id));
    }
  }
  return ids;
}

nlohmann::json tools_review_payload(std::string_view id, std::uint64_t task,
                                    std::span<const std::string> selected,
                                    std::span<const std::string> unselected,
                                    std::span<const ToolDecisionNote> decisions) {
  // Made an object up front so that no decisions gives {} and not null; a name decided twice keeps
  // its later entry.
  nlohmann::json said = nlohmann::json::object();
  for (const ToolDecisionNote& decision : decisions)
    said[decision.name] = {{"p", probability(decision.p)}, {"note", decision.code}};
  return {{"id", id},
          {"task", task},
          {"selected", std::vector<std::string>(selected.begin(), selected.end())},
          {"unselected", std::vector<std::string>(unselected.begin(), unselected.end())},
          {"said", std::move(said)}};
}

std::string earlier_render_tool(std::span<const std::string> offered) {
  for (const std::string& name : offered)
    if (name == "render_ui" || name == "render_openui") return name;
  return "render_ui";
}

std::vector<std::string> settle_reviewed_render_tool(std::string_view earlier,
                                                     std::vector<std::string> answer) {
  std::vector<std::string> render;
  // Looks for each tool once, so repeats in the answer cannot push the size past two.
  for (std::string_view tool : {"render_ui", "render_openui"})
    if (named(answer, tool)) render.emplace_back(tool);
  std::string chosen;
  if (render.empty())
    chosen = earlier;
  else if (render.size() == 1)
    chosen = render.front();
  else
    chosen = earlier == "render_ui" ? "render_openui" : "render_ui";
  // Each mention goes before the chosen tool is inserted, leaving exactly one: with render_ui
  // earlier, {search, render_ui, render_openui} becomes {render_openui, search}.
  std::erase_if(answer,
                [](const std::string& name) { return name == "render_ui" || name == "render_openui"; });
  answer.insert(answer.begin(), std::move(chosen));
  return answer;
}

nlohmann::json parts_review_payload(std::string_view id, std::uint64_t task,
                                    std::span<const std::string> texts, std::span<const std::string> sections,
                                    std::span<const std::optional<PartDecisionNote>> decisions) {
  nlohmann::json parts = nlohmann::json::array();
  for (std::size_t index = 0; index < texts.size(); ++index) {
    const auto [title, level] = core::prompts::block_heading_info(texts[index]);
    if (!title) continue;
    nlohmann::json said;
    if (index < decisions.size() && decisions[index])
      said = {{"p", probability(decisions[index]->p)}, {"note", decisions[index]->code}};
    // The index counts texts without a heading too, although they get no entry, because
    // assemble_reviewed_parts compares `keep` with positions in `texts`.
    parts.push_back({{"index", index},
                     {"title", *title},
                     {"level", level},
                     {"selected", named(sections, *title)},
                     {"said", std::move(said)}});
  }
  return {{"id", id}, {"task", task}, {"parts", std::move(parts)}};
}

core::prompts::ComposedPrompt assemble_reviewed_parts(std::span<const std::string> texts,
                                                      std::span<const std::uint64_t> keep) {
  core::prompts::ComposedPrompt out;
  struct Open {
    int level;
    bool kept;
  };
  // The headings enclosing the current text, outermost first, with levels strictly rising towards
  // the back.
  std::vector<Open> open;
  // Texts before the first heading are kept, whatever `keep` says.
  bool previous = true;
  for (std::size_t index = 0; index < texts.size(); ++index) {
    const auto [title, level] = core::prompts::block_heading_info(texts[index]);
    bool kept = previous;
    if (title) {
      while (!open.empty() && open.back().level >= level) open.pop_back();
      const bool parent_kept = open.empty() || open.back().kept;
      // With headings of levels 1, 2, 1 and keep {1, 2}, the first is dropped and takes the second
      // with it though 1 is listed; the third closes both and is kept.
      kept = parent_kept && std::ranges::find(keep, index) != keep.end();
      open.push_back({level, kept});
      if (kept) out.sections.push_back(*title);
    }
    previous = kept;
    if (kept) out.text += core::prompts::strip_marker_comments(texts[index]);
  }
  return out;
}

}  // namespace doskel::app
