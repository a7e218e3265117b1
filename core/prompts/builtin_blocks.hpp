// The built-in prompt blocks: 55 Markdown texts compiled into the program,
// keyed by id.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace doskel::core::prompts {

// Every block id, alphabetical: the table order, which breaks ties when a
// person's prompt text is matched back to blocks.
std::span<const std::string_view> builtin_block_ids();

// The block's text; exact, case-sensitive id.
std::optional<std::string_view> find_block_text(std::string_view id);

// True when `title` is, byte for byte, the title of the block
// "how-to-respond", which the composition always sends.
bool is_how_to_respond_title(std::string_view title);

}  // namespace doskel::core::prompts
