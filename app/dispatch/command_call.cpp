/*
 * Delivers one answer per call to whichever of two sinks the Reply was built with. Both answering
 * methods first claim the same atomic flag, so of two racing threads one delivers and the other
 * returns. The destructor takes the same path with a rejection when nothing has claimed the flag.
 */
#include "app/dispatch/command_call.hpp"

#include <atomic>
#include <functional>

#include <nlohmann/json.hpp>

namespace doskel::app {

struct Reply::Impl {
  Sink sink;
  TextSink text_sink;
  std::atomic<bool> answered{false};

  void answer(bool ok, const nlohmann::ordered_json& value) {
    if (answered.exchange(true)) return;
    // An answer with broken UTF-8 still reaches the page, never an exception.
    if (text_sink.send)
      text_sink.send(ok, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    else if (sink)
      sink(ok, value);
  }

  // Text passes unparsed to a text sink. A value sink gets it parsed, and parse throws on
  // malformed text, so the caller must hand in valid JSON.
  void answer_json(std::string json) {
    if (answered.exchange(true)) return;
    if (text_sink.send)
      text_sink.send(true, std::move(json));
    else if (sink)
      sink(true, nlohmann::ordered_json::parse(json));
  }
};

Reply::Reply(Sink sink) : impl_(std::make_unique<Impl>()) { impl_->sink = std::move(sink); }
Reply::Reply(TextSink sink) : impl_(std::make_unique<Impl>()) { impl_->text_sink = std::move(sink); }

Reply::~Reply() {
  if (impl_ && !impl_->answered.load()) impl_->answer(false, "the command ended without an answer");
}

void Reply::resolve(const nlohmann::ordered_json& value) { impl_->answer(true, value); }
void Reply::reject(const nlohmann::ordered_json& value) { impl_->answer(false, value); }
void Reply::reject_text(const std::string& text) { impl_->answer(false, nlohmann::json(text)); }
void Reply::resolve_json(std::string json) { impl_->answer_json(std::move(json)); }
bool Reply::answered() const { return impl_->answered.load(); }

}  // namespace doskel::app
