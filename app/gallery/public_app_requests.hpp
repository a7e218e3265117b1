// What a gallery app's request chain (its `prompt`, requests joined by
// " → ") gives the copy made of it, and the picture rule of the copies.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace doskel::app {

// The text before the first " → " (the whole chain without one), trimmed.
std::string gallery_first_request(std::string_view chain);

// Every piece between the separators, trimmed; empty pieces dropped.
std::vector<std::string> gallery_request_list(std::string_view chain);

// A picture kept for an app: a "data:image/" text longer than 10 bytes and
// at most 300,000 bytes long. Others are skipped without an error.
bool gallery_picture_fits(std::string_view picture);

}  // namespace doskel::app
