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

// The candidates with their headings read once: merging many prompts
// compares every new part with every candidate's heading.
struct Candidates {
  std::vector<Part> parts;
  std::vector<std::optional<Heading>> headings;
  std::set<std::string> titles;

  void insert(std::size_t at, const Part& part, std::optional<Heading> heading) {
    parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(at), part);
    if (heading) titles.insert(heading->title);
    headings.insert(headings.begin() + static_cast<std::ptrdiff_t>(at), std::move(heading));
  }
};

void merge_prompt(Candidates& candidates, const std::vector<Part>& parts,
                  const std::set<std::string>& window_titles) {
  const auto& headings = candidates.headings;
  std::size_t cursor = headings.size();
  for (std::size_t i = 0; i < headings.size(); ++i)
    if (headings[i]) {
      cursor = i;
      break;
    }
  for (const Part& part : parts) {
    auto heading = part_heading(part);
    if (!heading) continue;
    if (candidates.titles.contains(heading->title)) {
      const auto same = std::ranges::find_if(headings, [&](const std::optional<Heading>& other) {
        return other && other->title == heading->title;
      });
      cursor = static_cast<std::size_t>(same - headings.begin()) + 1;
      continue;
    }
    if (window_titles.contains(heading->title)) continue;
    std::size_t at = cursor;
    while (at < headings.size()) {
      const auto& other = headings[at];
      if (other && other->level <= heading->level) break;
      ++at;
    }
    candidates.insert(at, part, std::move(heading));
    cursor = at + 1;
  }
}

}  // namespace

CandidateParts candidate_prompt_parts(const std::filesystem::path& folder, bool multiple_windows) {
  CandidateParts out;
  out.base_id = windows_prompt_id("compact", multiple_windows);
  const std::string other_id = multiple_windows ? "compact" : "multiple-windows";
  // One reading of the index serves every prompt below.
  const Index index = read_prompt_index(folder);
  std::vector<Part> base = read_custom_prompt(folder, index, out.base_id).value_or(std::vector<Part>{});
  if (base.empty())
    if (const auto recipe = find_builtin_recipe(out.base_id)) base = recipe_parts(*recipe);

  std::set<std::string> window_titles = part_heading_titles(other_id);
  for (const std::string& title : part_heading_titles(out.base_id)) window_titles.erase(title);

  Candidates candidates;
  for (const Part& part : base) candidates.insert(candidates.parts.size(), part, part_heading(part));
  const auto merge = [&](const std::string& id) {
    if (id == out.base_id || id == "chat") return;
    const auto parts = read_custom_prompt(folder, index, id);
    if (!parts || parts->empty()) return;
    merge_prompt(candidates, *parts, window_titles);
  };
  // The built-in prompts, then the person's in index order.
  for (const Recipe& recipe : builtin_recipes()) merge(recipe.id);
  for (const Custom& custom : index.prompts) merge(custom.id);
  out.parts = std::move(candidates.parts);
  for (const Part& part : out.parts) out.in_base.push_back(std::ranges::find(base, part) != base.end());
  return out;
}

}  // namespace doskel::core::prompts
