// The prompt folder's readers: a block file (a heading, an optional marker
// line, text), the index of saved prompts and a saved prompt's parts. What
// the index reader accepts is written back and read again to the same index.
#include "core/prompts/prompt_files.hpp"
#include "core/prompts/prompt_block.hpp"
#include "support/fuzz_input.hpp"

namespace prompts = doskel::core::prompts;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = doskel::fuzz::as_text(data, size);
  if (const auto block = prompts::parse_prompt_block(text)) {
    FUZZ_CHECK(block->level >= 1 && block->level <= 6);
    FUZZ_CHECK(block->chars <= text.size());
  }
  if (const auto index = prompts::parse_index_json(text)) {
    const auto again = prompts::parse_index_json(prompts::index_json(*index));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *index);
  }
  prompts::parse_saved_json(text);
  return 0;
}
