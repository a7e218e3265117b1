// The two texts of a request to explain the code of the app on screen: the
// system prompt and the user message with the app's numbered HTML.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace doskel::core::prompts {

// The explanation's system prompt, asking for the language `code` ("en" when
// none is given or it is blank).
std::string compose_explain_prompt(std::optional<std::string_view> code);

// The user message: title, request and the (already pretty-printed) HTML,
// cut to 60,000 bytes, every line numbered.
std::string compose_app_listing(std::string_view title, std::string_view request, std::string_view html);

}  // namespace doskel::core::prompts
