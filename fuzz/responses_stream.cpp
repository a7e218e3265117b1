// The Responses decoder, fed a stream in pieces as the network delivers it
// (the event names matter here), and the same bytes read as one JSON answer.
// The reply must not depend on where the stream was cut.
#include <nlohmann/json.hpp>

#include "core/llm/responses.hpp"
#include "support/event_stream.hpp"
#include "support/fuzz_input.hpp"

namespace llm = doskel::core::llm;

namespace {

std::optional<llm::ModelReply> decode(const std::vector<std::string_view>& pieces) {
  llm::ResponsesStreamState state;
  const llm::StreamConsumer consumer = [](const llm::StreamEvent&) {};
  const auto read =
      doskel::fuzz::read_event_stream(pieces, [&](const llm::SseEvent& event, const nlohmann::json& value) {
        return llm::handle_responses_event(value, event.event, state, consumer);
      });
  if (read.failed) return std::nullopt;
  return llm::finish_responses_reply(state);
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

  const auto document = nlohmann::json::parse(input.substr(1), nullptr, false);
  if (!document.is_discarded()) llm::handle_responses_answer(document);
  return 0;
}
