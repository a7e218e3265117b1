// What the file-touching tool executors share: the system's text for a
// failed call, the content encodings the model reads and writes, and a new
// file written without ever replacing one.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/platform/runtime/os_error.hpp"
#include "base/error.hpp"

namespace doskel::app::tools {

using ojson = nlohmann::ordered_json;

// "<description> (os error <n>)" for an errno value (app/platform/runtime/os_error.hpp).
using app::os_error_text;

// Standard base64 of model-given text: white space trimmed at both ends,
// "=" fill required, no stray bits. The error names the fault.
Result<std::string> decode_base64_content(std::string_view text);

// Bytes as an answer text: base64, or UTF-8 with invalid sequences replaced.
std::string encode_content(std::string_view bytes, bool base64);

// Writes `bytes` under `path`, which must not exist yet. The bytes go to an
// unnamed file in the same folder first and are linked into place only when
// complete, so a failed write leaves nothing that would block a retry. A
// taken name is a `Refused` error; other failures carry os_error_text.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder holding `path` and every missing one above it.
Result<void> create_parent_folders(const std::filesystem::path& path);

}  // namespace doskel::app::tools
