// The models a provider offers, for the model pickers. Anthropic has a list
// interface of its own; every other provider is asked in the OpenAI style,
// leaving out models that say they cannot chat or call tools. Blocking, like
// a model step.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "core/llm/llm_error.hpp"
#include "core/llm/model_endpoint.hpp"

namespace doskel::core::llm {

struct ModelInfo {
  std::string id;
  std::string name;
  bool operator==(const ModelInfo&) const = default;
};

Result<std::vector<ModelInfo>> llm_list_models(const ModelEndpoint& endpoint, std::stop_token stop = {});

// [{"id":..,"name":..},...] written compactly, "id" before "name".
std::string write_model_list_json(std::vector<ModelInfo> models);

std::optional<ModelInfo> parse_model_list_entry(const nlohmann::json& value);
std::optional<ModelInfo> parse_anthropic_model_entry(const nlohmann::json& value);

}  // namespace doskel::core::llm
