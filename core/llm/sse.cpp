#include "core/llm/sse.hpp"

#include <cstring>

#include "base/text/ascii.hpp"
#include "base/text/utf8.hpp"

namespace doskel::core::llm {
namespace {

// Decoded once the block is whole, so a character split between two chunks
// arrives intact.
void parse_block(std::string_view raw, SseEvent& event) {
  // Valid text, nearly always, is read where it lies.
  std::string repaired;
  if (!is_valid_utf8(raw)) repaired = utf8_lossy(raw);
  std::string_view rest = repaired.empty() ? raw : std::string_view(repaired);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.size() >= 6 && line.starts_with("event:")) {
      event.event = trim_ascii_space(line.substr(6));
    } else if (line.size() >= 5 && line.starts_with("data:")) {
      std::string_view value = line.substr(5);
      if (value.starts_with(' ')) value.remove_prefix(1);
      if (!event.data.empty()) event.data += '\n';
      event.data += value;
    }
  }
}

void append_without_cr(std::string& pending, std::string_view chunk) {
  const char* p = chunk.data();
  const char* end = p + chunk.size();
  while (p < end) {
    const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(end - p));
    const char* stop = cr ? static_cast<const char*>(cr) : end;
    pending.append(p, static_cast<std::size_t>(stop - p));
    p = cr ? stop + 1 : end;
  }
}

}  // namespace

void sse_next_event(std::string& pending, std::string_view chunk,
                    const std::function<void(SseEvent&)>& emit) {
  const std::size_t old_size = pending.size();
  append_without_cr(pending, chunk);
  // What was pending already held no blank line, so the first one can only
  // begin at its last byte or later.
  std::size_t search = old_size > 0 ? old_size - 1 : 0;
  std::size_t start = 0;
  // One event object for the whole chunk: its strings keep their room.
  SseEvent event;
  while (pending.size() >= 2) {
    const std::size_t pos = pending.find("\n\n", search);
    if (pos == std::string::npos) break;
    event.event.clear();
    event.data.clear();
    parse_block(std::string_view(pending).substr(start, pos + 2 - start), event);
    start = pos + 2;
    search = start;
    if (!event.data.empty() || !event.event.empty()) emit(event);
  }
  if (start > 0) pending.erase(0, start);
}

std::vector<SseEvent> sse_next_event(std::string& pending, std::string_view chunk) {
  std::vector<SseEvent> events;
  sse_next_event(pending, chunk, [&](SseEvent& event) { events.push_back(std::move(event)); });
  return events;
}

}  // namespace doskel::core::llm
