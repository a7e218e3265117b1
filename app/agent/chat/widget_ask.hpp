// A page's own question to the model (`doskel.ask`): one request without
// tools and without the task's conversation, masked when privacy applies.
// Blocking; runs on the worker pool. Nothing is stored but the privacy-log
// entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/state/privacy/model_privacy.hpp"
#include "base/error.hpp"

namespace doskel::app {

struct AppState;

struct WidgetAsk {
  std::uint64_t task = 0;
  std::string prompt;
  std::optional<std::string> system;
  std::optional<std::string> language;
};

// At most this many questions of one task are with the model at once.
inline constexpr unsigned kWidgetAsksPerTask = 2;

// The model's answer, or the error text handed back to the page.
Result<std::string> run_widget_ask(AppState& state, const ModelPrivacy& privacy, const WidgetAsk& ask);

}  // namespace doskel::app
