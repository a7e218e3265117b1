// The event-stream reader: how the network cuts a stream must not change
// the events read from it, and no event is delivered empty.
#include <string>
#include <vector>

#include "core/llm/sse.hpp"
#include "support/fuzz_input.hpp"

using doskel::core::llm::SseEvent;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = doskel::fuzz::as_text(data, size);
  std::string pending_pieces;
  std::vector<SseEvent> in_pieces;
  for (const std::string_view piece : doskel::fuzz::stream_pieces(input)) {
    auto events = doskel::core::llm::sse_next_event(pending_pieces, piece);
    in_pieces.insert(in_pieces.end(), events.begin(), events.end());
  }
  std::string pending_whole;
  const auto whole =
      doskel::core::llm::sse_next_event(pending_whole, input.empty() ? input : input.substr(1));
  FUZZ_CHECK(in_pieces == whole);
  FUZZ_CHECK(pending_pieces == pending_whole);
  for (const auto& event : whole) FUZZ_CHECK(!event.data.empty() || !event.event.empty());
  return 0;
}
