// The last step before a system prompt is sent: its placeholders filled and
// the sections that describe this machine, this person and this window
// appended, with a record of what the prompt was made of.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/prompts/prompt_block.hpp"
#include "core/prompts/prompt_parts.hpp"
#include "store/store/records/files.hpp"

namespace doskel::core::prompts {

struct PlaceholderContext {
  std::vector<store::Folder> folders;
  std::string theme;     // as the front end names it; may be empty
  std::string language;  // interface language code, such as "de-formal"
  std::string model;
  std::vector<std::string> tools;  // offered this turn
  unsigned window_count = 0;
};

using PlaceholderValues = std::vector<std::pair<std::string, std::string>>;

// The joined texts of the chosen parts, placeholders not yet filled, and
// the titles of the marked parts the composition kept.
struct ComposedPrompt {
  std::string text;
  std::vector<std::string> sections;
};

struct FinishedPrompt {
  std::string text;
  std::string prompt;  // the caller's, carried through
  std::vector<std::string> sections;
  std::vector<PromptBlock> left_out;  // marked parts not among `sections`
  std::string fingerprint;            // 16 hex digits over the parts' texts
  std::size_t source_chars = 0;
  std::size_t composed_chars = 0;
  bool automatic = false;  // the caller's, carried through
};

// The name the model is told for one of the twelve interface languages.
std::optional<std::string_view> language_name(std::string_view code);

// The fourteen placeholders in their fixed order. One reading of the clock
// in local time; never fails.
PlaceholderValues prompt_placeholder_values(const PlaceholderContext& context);

FinishedPrompt fill_prompt_placeholders(std::span<const store::Folder> folders,
                                        std::string_view connectors_text, std::string_view design_system_text,
                                        std::string_view theme_text, std::string_view language,
                                        std::string prompt, std::span<const Part> parts,
                                        const ComposedPrompt& composed, bool automatic,
                                        const PlaceholderValues& values);

std::string compose_environment_section(std::span<const store::Folder> folders,
                                        std::string_view connectors_text);

// Empty for English and for codes not in the table.
std::string compose_language_section(std::string_view code);

// The prompt of a one-off question: the caller's text or a short default,
// with the language section; nothing else.
std::string compose_small_assistant_prompt(std::optional<std::string_view> system, std::string_view code);

// Today in UTC as "YYYY-MM-DD".
std::string format_today_date();

}  // namespace doskel::core::prompts
