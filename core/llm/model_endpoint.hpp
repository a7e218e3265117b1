// Everything one model call needs. Built per call from the settings and the
// login in use, and dropped after it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/llm/http_client.hpp"
#include "core/llm/provider.hpp"

namespace doskel::core::llm {

struct ModelEndpoint {
  Provider provider;
  std::string base_url;  // without a trailing "/"
  std::string model;
  std::string effort;
  std::optional<std::string> api_key;
  std::optional<std::string> session_id;  // OpenCode Go only
  std::shared_ptr<HttpClient> client = shared_http_client();
  std::uint64_t context_window = 0;  // tokens; 0 means unknown
};

}  // namespace doskel::core::llm
