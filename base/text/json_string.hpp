// JSON strings written straight into a text, byte for byte as
// nlohmann::json's dump writes them, for answers and events built without a
// JSON tree on the way. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace doskel {

// Appends `text` (valid UTF-8) as the JSON string nlohmann::json writes:
// quotes, backslashes and control characters escaped, every other byte as
// it is.
void append_json_string(std::string& out, std::string_view text);

// How many bytes append_json_string appends for `text`, so that a long
// answer can be given its room once.
std::size_t json_string_size(std::string_view text);

}  // namespace doskel
