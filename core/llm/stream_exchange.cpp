#include "core/llm/stream_exchange.hpp"

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/text/ascii.hpp"
#include "core/llm/conversation.hpp"
#include "base/text/utf8.hpp"
#include "core/trace/debug_sink.hpp"

namespace doskel::core::llm {
namespace {

enum class Mode { Unknown, Stream, Document, ErrorBody };

bool is_json_content_type(const std::optional<std::string>& value) {
  if (!value) return false;
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return value->starts_with("application/json");
}

bool is_event_stream_content_type(const std::optional<std::string>& value) {
  return value && ascii_istarts_with(*value, "text/event-stream");
}

// Names what came instead of a stream, when its content type is printable
// and short enough to show.
std::string not_event_stream_text(const std::optional<std::string>& content_type) {
  std::string text = "The server answered with something other than an event stream";
  bool printable = content_type && !content_type->empty() && content_type->size() <= 100;
  if (printable)
    for (unsigned char c : *content_type)
      if (c < 0x20 || c > 0x7E) printable = false;
  if (printable) text += " (" + *content_type + ")";
  return text + ".";
}

}  // namespace

Result<ExchangeOutcome> run_stream_exchange(HttpClient& client, const HttpRequest& request,
                                            std::uint64_t request_id, std::stop_token stop,
                                            const StreamExchange& exchange) {
  Mode mode = Mode::Unknown;
  long status = 0;
  std::optional<std::string> content_type;
  bool saw_event = false;
  std::string body;
  std::string pending;
  std::optional<Error> failed;
  ExchangeOutcome outcome;

  HttpHandlers handlers;
  handlers.on_head = [&](const HttpHead& head) {
    // A status of 0 is no status line at all (the provider fell silent
    // before it): the transfer's own failure, such as the idle limit, says
    // what happened, not an error answer that never came.
    if (head.status == 0) return;
    status = head.status;
    content_type = head.content_type;
    if (status < 200 || status > 299)
      mode = Mode::ErrorBody;
    else if (exchange.allow_document && is_json_content_type(head.content_type))
      mode = Mode::Document;
    else
      mode = Mode::Stream;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    if (mode != Mode::Stream) {
      body.append(chunk);
      return true;
    }
    bool reading = true;
    sse_next_event(pending, chunk, [&](SseEvent& event) {
      if (!reading) return;
      saw_event = true;
      debug_sse(request_id, event.event, event.data);
      if (exchange.stop_at_done && trim_ascii_space(event.data) == "[DONE]") {
        outcome.saw_done = true;
        reading = false;
        return;
      }
      const auto value = nlohmann::json::parse(event.data, nullptr, false);
      if (value.is_discarded()) return;
      if (auto error = exchange.on_event(event, value)) {
        failed = std::move(error);
        reading = false;
      }
    });
    return reading;
  };

  auto sent = client.send(request, stop, handlers);
  if (!sent) {
    // An error answer whose body could not be read still fails with its
    // status; only its message is lost.
    if (mode != Mode::ErrorBody || sent.error().is_cancelled()) return std::unexpected(sent.error());
    body.clear();
  }
  if (failed) return std::unexpected(std::move(*failed));
  if (mode == Mode::ErrorBody) return std::unexpected(*llm_check_response(status, body));
  // A page from a proxy or a wrong address answers 200 without a single
  // event; calling that a cut-off reply would send the person looking for a
  // network fault. Servers that label a real stream wrongly still pass: their
  // events arrive.
  if (mode == Mode::Stream && !saw_event && !is_event_stream_content_type(content_type))
    return fail(not_event_stream_text(content_type));
  if (mode == Mode::Document) {
    try {
      outcome.document = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
      return fail(std::string("The answer could not be read as JSON: ") + e.what());
    }
    debug_sse(request_id, "", json_compact(*outcome.document));
  }
  return outcome;
}

}  // namespace doskel::core::llm
