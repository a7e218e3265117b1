// The Messages decoder, fed a stream in pieces as the network delivers it.
// The reply must not depend on where the stream was cut.
#include <nlohmann/json.hpp>

#include "core/llm/anthropic_messages.hpp"
#include "support/event_stream.hpp"
#include "support/fuzz_input.hpp"

namespace llm = doskel::core::llm;

namespace {

std::optional<llm::ModelReply> decode(const std::vector<std::string_view>& pieces) {
  llm::AnthropicStreamState state;
  const llm::StreamConsumer consumer = [](const llm::StreamEvent&) {};
  const auto read =
      doskel::fuzz::read_event_stream(pieces, [&](const llm::SseEvent&, const nlohmann::json& value) {
        return llm::handle_anthropic_event(state, value, consumer);
      });
  if (read.failed) return std::nullopt;
  return llm::finish_anthropic_reply(state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = doskel::fuzz::as_text(data, size);
  if (input.empty()) return 0;
  const auto in_pieces = decode(doskel::fuzz::stream_pieces(input));
  const auto whole = decode({input.substr(1)});
  FUZZ_CHECK(in_pieces.has_value() == whole.has_value());
  if (whole) {
    FUZZ_CHECK(in_pieces->content == whole->content);
    FUZZ_CHECK(in_pieces->stop_reason == whole->stop_reason);
    FUZZ_CHECK(in_pieces->usage == whole->usage);
  }
  return 0;
}
