// The Responses dialect (some OpenCode Go models): the conversation goes as
// a flat list of input items, the system text as instructions, and the
// reply's content is taken from the finished output items.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/llm/conversation.hpp"
#include "core/llm/llm_error.hpp"
#include "core/llm/model_endpoint.hpp"

namespace doskel::core::llm {

struct ResponsesCall {
  std::string name;
  std::string arguments;
};

struct ResponsesStreamState {
  std::map<std::uint64_t, ResponsesCall> calls;
  std::map<std::uint64_t, nlohmann::json> done_items;
  std::optional<nlohmann::json> final_response;
};

nlohmann::json responses_request_body(const ModelEndpoint& endpoint, const ChatRequest& request);
std::optional<Error> handle_responses_event(const nlohmann::json& value, std::string_view event_name,
                                            ResponsesStreamState& state, const StreamConsumer& consumer);
ModelReply handle_responses_answer(const nlohmann::json& document);
std::vector<ContentPart> parse_responses_output_item(const nlohmann::json& items);
void collect_responses_output_text(const nlohmann::json& element, std::string& buffer);
StopReason parse_responses_finish(std::string_view status, const nlohmann::json& details,
                                  const std::vector<ContentPart>& parts);
ModelReply finish_responses_reply(const ResponsesStreamState& state);

}  // namespace doskel::core::llm
