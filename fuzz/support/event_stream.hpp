// The read loop every streamed model step runs (see
// core/llm/stream_exchange.cpp), without the network: events are cut from
// the pieces as they arrive, a "[DONE]" data text ends the stream, a data
// text that is not JSON is skipped, and the first error ends reading.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/text/ascii.hpp"
#include "core/llm/sse.hpp"

namespace doskel::fuzz {

struct StreamRead {
  bool saw_done = false;
  std::optional<Error> failed;
};

inline StreamRead read_event_stream(
    const std::vector<std::string_view>& pieces,
    const std::function<std::optional<Error>(const core::llm::SseEvent&, const nlohmann::json&)>& on_event) {
  StreamRead read;
  std::string pending;
  bool reading = true;
  for (const std::string_view piece : pieces) {
    core::llm::sse_next_event(pending, piece, [&](core::llm::SseEvent& event) {
      if (!reading) return;
      if (trim_ascii_space(event.data) == "[DONE]") {
        read.saw_done = true;
        reading = false;
        return;
      }
      const auto value = nlohmann::json::parse(event.data, nullptr, false);
      if (value.is_discarded()) return;
      if (auto error = on_event(event, value)) {
        read.failed = std::move(error);
        reading = false;
      }
    });
    if (!reading) break;
  }
  return read;
}

}  // namespace doskel::fuzz
