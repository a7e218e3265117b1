/*
 * Walks the text from front to back and cuts it into parts, keeping an offset that moves forward
 * with each part. At each offset an exact built-in block is tried first; failing that, the section
 * up to the next suitable heading is taken and matched by its title. A section with a known title
 * keeps that block's id along with its changed text, and one without becomes plain text. The
 * heading positions are computed once for the whole text and serve both steps.
 */
#include "core/prompts/markdown_prompt.hpp"

#include <optional>
#include <string>

#include "base/text/utf8.hpp"
#include "core/prompts/block_catalogue.hpp"
#include "core/prompts/builtin_blocks.hpp"
#include "core/prompts/prompt_block.hpp"

namespace doskel::core::prompts {
namespace {

std::string_view trim_end(std::string_view text) {
  const std::string_view both = trim_unicode_space(text);
  if (both.empty()) return {};
  // Measures from the start of the text to the end of the trimmed view, which keeps leading white
  // space.
  return text.substr(0, static_cast<std::size_t>(both.data() - text.data()) + both.size());
}

bool is_boundary(std::span<const HeadingPosition> headings, std::size_t offset) {
  for (const HeadingPosition& heading : headings)
    if (heading.offset == offset) return true;
  return false;
}

// The block whose whole text starts at `offset` and ends at the end or at a
// boundary: the longest, the later in table order among equals.
std::optional<std::string_view> whole_block_at(std::string_view text, std::size_t offset,
                                               std::span<const HeadingPosition> headings) {
  std::optional<std::string_view> best_id;
  std::size_t best_size = 0;
  const std::string_view rest = text.substr(offset);
  for (std::string_view id : builtin_block_ids()) {
    const auto block = find_block_text(id);
    if (!block || block->empty() || !rest.starts_with(*block)) continue;
    const std::size_t end = offset + block->size();
    // A block that is merely the beginning of a longer, edited section must not match, or the
    // person's added lines would be split off as a part of their own.
    if (end != text.size() && !is_boundary(headings, end)) continue;
    if (block->size() >= best_size) {
      best_id = id;
      best_size = block->size();
    }
  }
  return best_id;
}

std::optional<std::string> block_title(std::string_view block_text) {
  return block_heading_info(block_text).first;
}

// The block a section with this title edits: the reference parts first,
// then the catalogue.
std::optional<std::string> edited_block(const std::optional<std::string>& title,
                                        std::span<const Part> reference) {
  // Where two blocks share a title, the one already in the reference is taken, so an edit stays
  // attached to the block it came from.
  for (const Part& part : reference) {
    if (!part.block) continue;
    const auto block = find_block_text(*part.block);
    if (block && block_title(*block) == title) return *part.block;
  }
  for (const BlockInfo& info : block_catalogue())
    if (info.title == title) return info.id;
  return std::nullopt;
}

}  // namespace

std::vector<Part> parse_markdown_prompt(std::string_view text, std::span<const Part> reference) {
  const std::vector<HeadingPosition> headings = block_headings(text);
  std::vector<Part> parts;
  std::size_t offset = 0;
  while (offset < text.size()) {
    // Tried before any cutting at headings because a block may hold several headings and must come
    // back as one part. Blocks with empty text never match, so the offset always advances.
    if (const auto id = whole_block_at(text, offset, headings)) {
      parts.push_back(Part{std::string(*id), std::nullopt});
      offset += find_block_text(*id)->size();
      continue;
    }
    const std::optional<std::string> title = heading_title_at(text, offset);
    int level = 0;
    for (const HeadingPosition& heading : headings)
      if (heading.offset == offset) level = heading.level;
    const std::optional<std::string> block = edited_block(title, reference);
    // For a block with subheadings, deeper headings belong to the section: under "## A" a "### B"
    // is swallowed and the next "##" ends it. For other blocks the next heading of any level ends
    // it.
    const bool nested = block && block_headings(*find_block_text(*block)).size() > 1;

    std::size_t end = text.size();
    for (const HeadingPosition& heading : headings) {
      if (heading.offset <= offset) continue;
      if (nested && heading.level > level) continue;
      end = heading.offset;
      break;
    }
    const std::string_view section = text.substr(offset, end - offset);
    if (!block) {
      parts.push_back(Part{std::nullopt, std::string(section)});
    } else {
      const std::string_view block_text = *find_block_text(*block);
      const bool same =
          section == block_text || (end == text.size() && trim_end(section) == trim_end(block_text));
      parts.push_back(same ? Part{*block, std::nullopt} : Part{*block, std::string(section)});
    }
    offset = end;
  }
  return parts;
}

}  // namespace doskel::core::prompts
