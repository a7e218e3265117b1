#include "app/commands/command_call.hpp"

#include <atomic>
#include <functional>

#include <nlohmann/json.hpp>

namespace doskel::app {

struct Reply::Impl {
  Sink sink;
  std::atomic<bool> answered{false};

  void answer(bool ok, const nlohmann::ordered_json& value) {
    if (answered.exchange(true)) return;
    if (sink) sink(ok, value);
  }
};

Reply::Reply(Sink sink) : impl_(std::make_unique<Impl>()) { impl_->sink = std::move(sink); }

Reply::~Reply() {
  if (impl_ && !impl_->answered.load()) impl_->answer(false, "the command ended without an answer");
}

void Reply::resolve(const nlohmann::ordered_json& value) { impl_->answer(true, value); }
void Reply::reject(const nlohmann::ordered_json& value) { impl_->answer(false, value); }
void Reply::reject_text(const std::string& text) { impl_->answer(false, nlohmann::json(text)); }
bool Reply::answered() const { return impl_->answered.load(); }

}  // namespace doskel::app
