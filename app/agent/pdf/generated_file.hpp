// A file the assistant made (a printed page, a picture) kept among the
// stored files, tagged and described as the model's tool input asks.
// Any thread but the event loop: the store call blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace doskel::app {

struct AppState;

// Reads only `tags` (a text or a list of texts, each split at commas) and
// `description` of the input. Answers the stored file's record with a note
// on how to open it.
Result<nlohmann::json> store_generated_file(AppState& state, const nlohmann::json& input,
                                            const std::string& name, const std::vector<std::uint8_t>& bytes);

}  // namespace doskel::app
