// The reply of the commands that answer the status view: the view as JSON,
// or the error text; a view that cannot be serialised answers the
// serialiser's error text.
#pragma once

#include <exception>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "app/dispatch/dispatcher.hpp"
#include "base/error.hpp"

namespace doskel::app {

template <typename View>
CommandResult respond_status_view(const Result<View>& view) {
  if (!view) return std::unexpected(view.error());
  try {
    nlohmann::ordered_json json = *view;
    // Serialising checks the texts too: invalid UTF-8 cannot be sent.
    (void)json.dump();
    return json;
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace doskel::app
