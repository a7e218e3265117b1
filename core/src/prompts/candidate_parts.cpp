/*
 * Builds one list of prompt parts from a base prompt and the headed parts that the folder's other
 * custom prompts add to it. Prompts are merged in list order into the growing result, so the first
 * one to bring a heading supplies its text. At the end each part is flagged by whether the base
 * already held it.
 */
#include "core/prompts/candidate_parts.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "core/prompts/manual_compose.hpp"
#include "core/prompts/prompt_block.hpp"
#include "core/prompts/prompt_folder.hpp"
#include "core/prompts/recipes.hpp"

namespace doskel::core::prompts {
namespace {

std::optional<Heading> part_heading(const Part& part) {
  auto [title, level] = block_heading_info(part_text(part));
  if (!title) return std::nullopt;
  return Heading{level, std::move(*title)};
}

std::set<std::string> part_heading_titles(std::string_view recipe_id) {
  std::set<std::string> titles;
  if (const auto recipe = find_builtin_recipe(recipe_id))
    for (const Part& part : recipe_parts(*recipe))
      if (auto heading = part_heading(part)) titles.insert(std::move(heading->title));
  return titles;
}

void merge_prompt(std::vector<Part>& candidates, const std::vector<Part>& parts,
                  const std::set<std::string>& window_titles) {
  std::size_t cursor = candidates.size();
  // Starts at the first headed part, so additions never land before the unheaded text at the top.
  // With no headings at all, they go to the end.
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (part_heading(candidates[i])) {
      cursor = i;
      break;
    }
  for (const Part& part : parts) {
    const auto heading = part_heading(part);
    if (!heading) continue;
    const auto same = std::ranges::find_if(candidates, [&](const Part& candidate) {
      const auto other = part_heading(candidate);
      return other && other->title == heading->title;
    });
    // Titles alone decide a match, whatever the level. The part already there stays, and the
    // cursor moves behind it so that following new parts keep their place in the order.
    if (same != candidates.end()) {
      cursor = static_cast<std::size_t>(same - candidates.begin()) + 1;
      continue;
    }
    if (window_titles.contains(heading->title)) continue;
    // Skips deeper headings so a new part does not split a section. With A (level 1), B (level 2),
    // C (level 1) and the cursor after A, a new level 1 part goes before C, a new level 2 part
    // before B.
    std::size_t at = cursor;
    while (at < candidates.size()) {
      const auto other = part_heading(candidates[at]);
      if (other && other->level <= heading->level) break;
      ++at;
    }
    candidates.insert(candidates.begin() + static_cast<std::ptrdiff_t>(at), part);
    cursor = at + 1;
  }
}

}  // namespace

CandidateParts candidate_prompt_parts(const std::filesystem::path& folder, bool multiple_windows) {
  CandidateParts out;
  out.base_id = windows_prompt_id("compact", multiple_windows);
  const std::string other_id = multiple_windows ? "compact" : "multiple-windows";
  std::vector<Part> base = read_custom_prompt(folder, out.base_id).value_or(std::vector<Part>{});
  if (base.empty())
    if (const auto recipe = find_builtin_recipe(out.base_id)) base = recipe_parts(*recipe);

  std::set<std::string> window_titles = part_heading_titles(other_id);
  // Leaves only the titles peculiar to the other window recipe; titles shared by both recipes may
  // still be merged.
  for (const std::string& title : part_heading_titles(out.base_id)) window_titles.erase(title);

  out.parts = base;
  for (const PromptListEntry& entry : list_prompts(folder)) {
    if (entry.id == out.base_id || entry.id == "chat") continue;
    const auto parts = read_custom_prompt(folder, entry.id);
    if (!parts || parts->empty()) continue;
    merge_prompt(out.parts, *parts, window_titles);
  }
  // `in_base[i]` belongs to `parts[i]`, so this runs once merging has stopped moving parts. Whole
  // parts are compared, not just titles.
  for (const Part& part : out.parts) out.in_base.push_back(std::ranges::find(base, part) != base.end());
  return out;
}

}  // namespace doskel::core::prompts
