// Anthropic Messages streaming replies, event by event as the service
// writes them, for the provider double.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/tests/support/provider_double.hpp"

namespace doskel::app::testing {

inline std::string sse(const nlohmann::json& data) {
  return "event: " + data["type"].get<std::string>() + "\ndata: " + data.dump() + "\n\n";
}

inline std::vector<std::string> stream_opening() {
  return {sse(
      {{"type", "message_start"}, {"message", {{"usage", {{"input_tokens", 10}, {"output_tokens", 1}}}}}})};
}

inline std::vector<std::string> stream_closing(std::vector<std::string> pieces, const std::string& stop) {
  pieces.push_back(sse(
      {{"type", "message_delta"}, {"delta", {{"stop_reason", stop}}}, {"usage", {{"output_tokens", 5}}}}));
  pieces.push_back(sse({{"type", "message_stop"}}));
  return pieces;
}

inline std::vector<std::string> text_pieces(const std::vector<std::string>& texts) {
  auto pieces = stream_opening();
  pieces.push_back(sse(
      {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}}));
  for (const auto& t : texts)
    pieces.push_back(sse(
        {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", t}}}}));
  return pieces;
}

inline doskel::testing::ProviderDouble::Answer text_reply(const std::vector<std::string>& texts,
                                                          const std::string& stop = "end_turn") {
  auto pieces = text_pieces(texts);
  pieces.push_back(sse({{"type", "content_block_stop"}, {"index", 0}}));
  return doskel::testing::ProviderDouble::stream(stream_closing(std::move(pieces), stop));
}

// The input arrives as two input_json_delta pieces, split mid-text.
inline doskel::testing::ProviderDouble::Answer tool_reply(const std::string& name,
                                                          const nlohmann::json& input,
                                                          const std::string& id = "toolu_1") {
  auto pieces = stream_opening();
  pieces.push_back(
      sse({{"type", "content_block_start"},
           {"index", 0},
           {"content_block",
            {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", nlohmann::json::object()}}}}));
  const std::string whole = input.dump();
  const std::size_t half = whole.size() / 2;
  for (const auto& part : {whole.substr(0, half), whole.substr(half)})
    pieces.push_back(sse({{"type", "content_block_delta"},
                          {"index", 0},
                          {"delta", {{"type", "input_json_delta"}, {"partial_json", part}}}}));
  pieces.push_back(sse({{"type", "content_block_stop"}, {"index", 0}}));
  return doskel::testing::ProviderDouble::stream(stream_closing(std::move(pieces), "tool_use"));
}

}  // namespace doskel::app::testing
