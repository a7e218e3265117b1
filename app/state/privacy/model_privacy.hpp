// What a one-off model question needs of privacy protection: masking the
// text that leaves this computer, the privacy log's entry for it, and putting
// the real values back into the answer. The privacy store is built
// elsewhere; until it is wired in, a question that needs masking is refused
// rather than sent unmasked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/llm/model_endpoint.hpp"

namespace doskel::app {

struct AppState;

struct ModelPrivacy {
  // Whether personal data must be masked before text goes to the endpoint;
  // unset: the address names another computer and an SQL connector has
  // privacy on.
  std::function<bool(const AppState&, const core::llm::ModelEndpoint&)> applies;
  // The text with personal data replaced by placeholders, or the scrub's error.
  std::function<Result<std::string>(std::string_view text)> scrub;
  // The placeholders in the text replaced by the real values.
  std::function<std::string(std::string_view text)> reveal;
  // One privacy-log entry; `model` is the provider id, "/" and the model id.
  std::function<void(std::uint64_t task, std::string_view kind, std::string_view source,
                     std::string_view model, std::string_view text)>
      log_request;
};

inline constexpr std::string_view kCannotMask =
    "Privacy protection is on, but this build cannot mask personal data, so nothing was sent.";

bool privacy_applies(const ModelPrivacy& privacy, const AppState& state,
                     const core::llm::ModelEndpoint& endpoint);

// The scrubbed text, or the refusal when no scrubber is available.
Result<std::string> privacy_scrub(const ModelPrivacy& privacy, std::string_view text);

// The text with the real values back; unchanged without a privacy store.
std::string privacy_reveal(const ModelPrivacy& privacy, std::string_view text);

// "<provider id>/<model id>", the label of a privacy-log entry.
std::string privacy_model_label(const core::llm::ModelEndpoint& endpoint);

}  // namespace doskel::app
