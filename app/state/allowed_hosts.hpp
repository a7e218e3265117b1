// The hosts the person allowed pages to reach. The library keeps them; the
// checks made on every page request read a copy in memory, loaded on first
// use. This class is the only code that changes either, so the two never
// disagree. Any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/platform/runtime/locked.hpp"
#include "base/error.hpp"
#include "store/store/store.hpp"

namespace doskel::app {

class AllowedHosts {
 public:
  // Without a library nothing is allowed.
  bool contains(store::Store* library, std::string_view host);
  void allow(store::Store* library, const std::string& host);
  // A host the library still holds stays allowed here too.
  Result<void> revoke(store::Store* library, const std::string& host);
  // Drops the copy, so the next check reads the library again (after the
  // library's list changed behind this copy, as a merge of libraries does).
  void forget();

 private:
  void load(store::Store* library, std::optional<std::set<std::string>>& hosts);
  Locked<std::optional<std::set<std::string>>> hosts_;  // none: not loaded yet
};

}  // namespace doskel::app
