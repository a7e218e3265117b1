// The person's prompt and tool settings, kept as meta values of the library
// (not in the settings file): the prompt mode, the two reviews before a
// turn, and the tools turned off. A value that cannot be read counts as
// absent; a write that fails is ignored, and whoever reads next sees what is
// stored.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace doskel::app {

struct AppState;

inline constexpr std::string_view kPromptModeKey = "prompt_mode";
inline constexpr std::string_view kPromptPartsReviewKey = "prompt_parts_review";
inline constexpr std::string_view kModelToolsReviewKey = "model_tools_review";
inline constexpr std::string_view kModelToolsOffKey = "model_tools_off";

// Automatic only when the value, trimmed, is exactly "auto".
bool reads_as_auto(const std::optional<std::string>& stored);
// On only when the value is exactly "1".
bool reads_as_on(const std::optional<std::string>& stored);

bool prompt_mode_auto(AppState& state);
bool prompt_parts_review_on(AppState& state);
bool model_tools_review_on(AppState& state);

void set_prompt_mode_auto(AppState& state, bool automatic);
void set_prompt_parts_review(AppState& state, bool on);
void set_model_tools_review(AppState& state, bool on);

// The tools turned off, normalised; the first reading for a person turns
// "run_command" off once and records that (read_model_tools_off).
std::vector<std::string> model_tools_off(AppState& state);
// Stores the list normalised (model_tools_off_json).
void set_model_tools_off(AppState& state, std::span<const std::string> names);

}  // namespace doskel::app
