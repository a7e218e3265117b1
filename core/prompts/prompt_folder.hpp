// The person's own system prompts, kept in the prompts folder beside the
// settings file: "index.json" lists them and names the default, "<id>.json"
// holds one prompt's parts (also for an edited built-in prompt), "<id>.md"
// is an older form converted on first read. Every call reads the files
// afresh (a call over many prompts reads the index once); errors are texts
// for the person.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/prompts/prompt_files.hpp"
#include "core/prompts/prompt_parts.hpp"

namespace doskel::core::prompts {

struct PromptListEntry {
  std::string id;
  std::string name;
  std::size_t chars = 0;
  bool builtin = false;
  bool edited = false;
  bool is_default = false;
  bool operator==(const PromptListEntry&) const = default;
};

// `folder`, after importing once an older "system.md" that lies beside it.
// Import failures are left for the next call and never stop the answer.
std::filesystem::path open_system_prompts(const std::filesystem::path& folder);

// Nothing, or "There is no system prompt "<id>".".
Result<void> ensure_prompt_exists(const std::filesystem::path& folder, std::string_view id);

// A missing or unreadable index reads as empty.
Index read_prompt_index(const std::filesystem::path& folder);
Result<void> write_prompt_index(const std::filesystem::path& folder, const Index& index);

std::optional<Custom> find_custom_prompt(const std::filesystem::path& folder, std::string_view id);

// None when the prompt does not exist or has no usable parts; a built-in
// prompt without a saved file reads as its blocks.
std::optional<std::vector<Part>> read_custom_prompt(const std::filesystem::path& folder, std::string_view id);
// The same with the index already read, for callers that read many prompts.
std::optional<std::vector<Part>> read_custom_prompt(const std::filesystem::path& folder, const Index& index,
                                                    std::string_view id);
// The same for a prompt the caller took from the index it read, or a
// built-in one: reading every prompt of the index does not search it for
// each of them.
std::optional<std::vector<Part>> read_listed_prompt(const std::filesystem::path& folder, std::string_view id);
Result<void> write_custom_prompt(const std::filesystem::path& folder, std::string_view id,
                                 std::vector<Part> parts);

std::optional<std::string> custom_prompt_text(const std::filesystem::path& folder, std::string_view id);
std::optional<std::string> prompt_name(const std::filesystem::path& folder, std::string_view id);

// The id made from a clock reading in nanoseconds: its low 48 bits as
// "p-" + 12 hex digits, the next number while the index already has it.
std::string custom_prompt_id(const Index& index, std::uint64_t nanoseconds);

// Adds an index entry and answers its new id "p-" + 12 hex digits.
Result<std::string> add_custom_prompt(const std::filesystem::path& folder, std::string_view name);
// The same, with the seven starting blocks saved as its parts.
Result<std::string> create_custom_prompt(const std::filesystem::path& folder, std::string_view name);
Result<void> delete_custom_prompt(const std::filesystem::path& folder, std::string_view id);
// Gives the first index entry with the id the trimmed name: "Give the prompt
// a name." for a blank one, "Built-in prompts cannot be renamed." when no
// entry has the id.
Result<void> rename_custom_prompt(const std::filesystem::path& folder, std::string_view id,
                                  std::string_view name);
Result<void> set_default_prompt(const std::filesystem::path& folder, std::string_view id);

// The index's default while that prompt exists, else "compact".
std::string resolve_default_prompt_id(const std::filesystem::path& folder);

// The built-in prompts, then the person's in index order.
std::vector<PromptListEntry> list_prompts(const std::filesystem::path& folder);

}  // namespace doskel::core::prompts
