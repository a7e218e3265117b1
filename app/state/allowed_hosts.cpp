#include "app/state/allowed_hosts.hpp"

#include "base/error.hpp"
#include "base/try.hpp"

namespace doskel::app {

void AllowedHosts::load(store::Store* library, std::optional<std::set<std::string>>& hosts) {
  if (hosts || !library) return;
  const std::vector<std::string> stored = library->allowed_hosts();
  hosts.emplace(stored.begin(), stored.end());
}

bool AllowedHosts::contains(store::Store* library, std::string_view host) {
  return hosts_.with([&](std::optional<std::set<std::string>>& hosts) {
    load(library, hosts);
    return hosts && hosts->contains(std::string(host));
  });
}

void AllowedHosts::allow(store::Store* library, const std::string& host) {
  if (!library) return;
  library->allow_host(host);
  hosts_.with([&](std::optional<std::set<std::string>>& hosts) {
    load(library, hosts);
    hosts->insert(host);
  });
}

Result<void> AllowedHosts::revoke(store::Store* library, const std::string& host) {
  if (library) TRY_VOID(library->remove_host(host));
  hosts_.with([&](std::optional<std::set<std::string>>& hosts) {
    if (hosts) hosts->erase(host);
  });
  return {};
}

void AllowedHosts::forget() { hosts_.set(std::nullopt); }

}  // namespace doskel::app
