// The reveal script: a page showing privacy placeholders gets the map of
// their real values, so the person sees them while the page's own scripts
// keep the placeholders.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace doskel::core {

// What the privacy store offers the reveal script. Each call takes whatever
// lock the store needs for itself; the caller holds none. The calls may read
// SQLite, so `build_reveal_script` with a real store runs off the main thread.
class PlaceholderLookup {
 public:
  virtual ~PlaceholderLookup() = default;
  // The store is open or its file exists.
  virtual bool available() = 0;
  // Opens the store when it is not open yet.
  virtual Result<void> open() = 0;
  virtual std::optional<std::string> lookup(std::string_view placeholder) = 0;
  // Writes the placeholders seen for the first time.
  virtual Result<void> save_pending() = 0;
};

// Nothing when the page shows no known placeholder or the store cannot be
// had; otherwise the map script followed by `reveal_body`.
std::optional<std::string> build_reveal_script(std::string_view html, PlaceholderLookup* store,
                                               std::string_view reveal_body);

}  // namespace doskel::core
