#include "core/prompts/candidate_parts.hpp"

#include <algorithm>
#include <iterator>
#include <list>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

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

// The headings of built-in blocks used unchanged, read once each: every
// prompt in a large folder starts with the same blocks, and reading a
// block's heading scans the whole block.
class PartHeadings {
 public:
  std::optional<Heading> of(const Part& part) {
    if (!part.block || part.text) return part_heading(part);
    auto found = blocks_.find(*part.block);
    if (found == blocks_.end()) found = blocks_.emplace(*part.block, part_heading(part)).first;
    return found->second;
  }

 private:
  std::unordered_map<std::string, std::optional<Heading>> blocks_;
};

std::set<std::string> part_heading_titles(std::string_view recipe_id) {
  std::set<std::string> titles;
  if (const auto recipe = find_builtin_recipe(recipe_id))
    for (const Part& part : recipe_parts(*recipe))
      if (auto heading = part_heading(part)) titles.insert(std::move(heading->title));
  return titles;
}

// The candidates in order with their headings read once, and where each
// title first stands: merging many prompts looks up every new part's
// heading and inserts between the candidates.
struct Candidate {
  Part part;
  std::optional<Heading> heading;
};

struct Candidates {
  using Place = std::list<Candidate>::iterator;
  std::list<Candidate> list;
  std::unordered_map<std::string, Place> by_title;

  Place insert(Place at, const Part& part, std::optional<Heading> heading) {
    const Place placed = list.insert(at, Candidate{part, std::move(heading)});
    if (placed->heading) by_title.emplace(placed->heading->title, placed);
    return placed;
  }
};

void merge_prompt(Candidates& candidates, const std::vector<Part>& parts,
                  const std::set<std::string>& window_titles, PartHeadings& headings) {
  auto& list = candidates.list;
  auto cursor = std::ranges::find_if(list, [](const Candidate& c) { return c.heading.has_value(); });
  for (const Part& part : parts) {
    auto heading = headings.of(part);
    if (!heading) continue;
    if (const auto same = candidates.by_title.find(heading->title); same != candidates.by_title.end()) {
      cursor = std::next(same->second);
      continue;
    }
    if (window_titles.contains(heading->title)) continue;
    auto at = cursor;
    while (at != list.end() && !(at->heading && at->heading->level <= heading->level)) ++at;
    cursor = std::next(candidates.insert(at, part, std::move(heading)));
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
  PartHeadings headings;
  for (const Part& part : base) candidates.insert(candidates.list.end(), part, headings.of(part));
  // Every id merged is a built-in prompt's or one of the index's.
  const auto merge = [&](const std::string& id) {
    if (id == out.base_id || id == "chat") return;
    const auto parts = read_listed_prompt(folder, id);
    if (!parts || parts->empty()) return;
    merge_prompt(candidates, *parts, window_titles, headings);
  };
  // The built-in prompts, then the person's in index order.
  for (const Recipe& recipe : builtin_recipes()) merge(recipe.id);
  for (const Custom& custom : index.prompts) merge(custom.id);
  for (Candidate& candidate : candidates.list) out.parts.push_back(std::move(candidate.part));
  for (const Part& part : out.parts) out.in_base.push_back(std::ranges::find(base, part) != base.end());
  return out;
}

}  // namespace doskel::core::prompts
