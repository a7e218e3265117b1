// One HTTP exchange with the prompt clarifier: the question set posted to
// "<endpoint>/v1/systemone" with the login's bearer key, the answer body
// read whole, the status mapped to the kinds the breaker tells apart. The
// time-out covers the whole exchange, from connecting to the last byte.
// Nothing is retried.
#pragma once

#include <chrono>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/clarify/clarifier.hpp"
#include "core/llm/llm_error.hpp"

namespace doskel::core {

namespace llm {
class HttpClient;
}

// The endpoint with every trailing "/" removed, then "/v1/systemone".
std::string clarifier_url(std::string_view endpoint);

// The key is sent only over https, or over plain http to this computer; any
// other address fails before anything leaves the machine. A stop of
// `cancel` ends the exchange at once, as a failure.
std::expected<nlohmann::json, ClarifyError> clarifier_post(llm::HttpClient& client, const Clarifier& handle,
                                                           const nlohmann::json& question_set,
                                                           std::chrono::milliseconds timeout,
                                                           std::stop_token cancel = {});

}  // namespace doskel::core
