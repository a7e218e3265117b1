// Server-sent events: the body of a streamed reply, arriving in chunks of
// any size, turned into complete events. One reader loop owns one pending
// buffer; nothing here is shared between threads.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace doskel::core::llm {

struct SseEvent {
  std::string event;  // the last "event:" value of the block, trimmed
  std::string data;   // the "data:" values joined with line feeds
  bool operator==(const SseEvent&) const = default;
};

// Appends `chunk` to `pending` (dropping every carriage return) and emits the
// events whose closing blank line has now arrived, in order. Bytes after the
// last blank line stay in `pending` for the next chunk; an event whose blank
// line never comes is never emitted.
void sse_next_event(std::string& pending, std::string_view chunk, const std::function<void(SseEvent&)>& emit);

// The same, collecting the completed events.
std::vector<SseEvent> sse_next_event(std::string& pending, std::string_view chunk);

}  // namespace doskel::core::llm
