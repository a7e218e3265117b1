// Lists of tool names as the person's settings keep them: the tools turned
// off, stored as a compact JSON array so that equal lists compare equal.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace doskel::core {

// Trimmed, empty names and "render_ui" (always offered) left out, sorted by
// bytes, repeats removed.
std::vector<std::string> normalize_tool_names(std::span<const std::string> names);

// `["a","b"]`: no spaces, standard JSON escapes; "[]" when a text cannot be
// written (invalid UTF-8).
std::string write_string_list_json(std::span<const std::string> texts);

// The stored form of the turned-off list: normalised, then written.
std::string model_tools_off_json(std::span<const std::string> names);

}  // namespace doskel::core
