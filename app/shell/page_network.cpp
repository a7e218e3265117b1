#include "app/shell/page_network.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <thread>

#include "base/diagnostics.hpp"
#include "core/widget/widget_route.hpp"

namespace doskel::app {
namespace {

// A listening socket on the loopback that drops every connection it takes
// with a reset. The program holds the port for as long as it runs, so no
// other process can listen there and be handed what the engine sends; the
// reset fails the engine's attempt at once instead of leaving it waiting.
class RefusingProxy {
 public:
  RefusingProxy() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd_, SOMAXCONN) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      log_line("the pages' refusing proxy could not listen on the loopback");
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      return;
    }
    uri_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    // It lives as long as the process: the views may connect until the end.
    std::thread([this] { refuse_all(); }).detach();
  }

  // Without a port of its own the proxy is a privileged port nobody serves
  // on a desktop: connections there fail as well, only not as surely.
  std::string uri() const { return uri_.empty() ? "http://127.0.0.1:1" : uri_; }
  std::uint64_t refused() const { return refused_.load(); }

 private:
  void refuse_all() {
    for (;;) {
      const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors for now: the queued peers wait a moment.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          continue;
        }
        log_line("the pages' refusing proxy stopped taking connections");
        return;
      }
      const linger reset{1, 0};
      ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      // Counted before the reset, so the count is there once the engine
      // knows it was refused.
      refused_.fetch_add(1);
      ::close(peer);
    }
  }

  int fd_ = -1;
  std::string uri_;
  std::atomic<std::uint64_t> refused_{0};
};

RefusingProxy& refusing_proxy() {
  static auto* proxy = new RefusingProxy();  // never ended: see refuse_all
  return *proxy;
}

}  // namespace

std::vector<std::string> page_network_direct_hosts() {
  std::vector<std::string> hosts;
  for (const std::string_view origin : core::page_policy_outside_origins()) {
    GUri* parsed = g_uri_parse(std::string(origin).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) continue;
    if (const char* host = g_uri_get_host(parsed); host && *host) hosts.emplace_back(host);
    g_uri_unref(parsed);
  }
  return hosts;
}

void route_to_refusing_proxy(WebKitWebsiteDataManager* manager, const std::vector<std::string>& hosts) {
  std::vector<const char*> ignore;
  for (const auto& host : hosts) ignore.push_back(host.c_str());
  ignore.push_back(nullptr);
  // WebKit's "ignore hosts" are those reached without the proxy.
  WebKitNetworkProxySettings* settings =
      webkit_network_proxy_settings_new(refusing_proxy().uri().c_str(), ignore.data());
  webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
}

void close_page_network(WebKitWebsiteDataManager* manager) {
  route_to_refusing_proxy(manager, page_network_direct_hosts());
}

void let_relay_through(WebKitWebsiteDataManager* manager, const std::string& address) {
  // Each data manager keeps the relays it was given; only the main thread
  // touches them.
  static std::map<WebKitWebsiteDataManager*, std::vector<std::string>> relays;
  GUri* parsed = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return;
  const char* host = g_uri_get_host(parsed);
  const std::string name = host ? host : "";
  g_uri_unref(parsed);
  if (name.empty()) return;
  std::vector<std::string>& kept = relays[manager];
  if (std::find(kept.begin(), kept.end(), name) != kept.end()) return;
  kept.push_back(name);
  std::vector<std::string> hosts = page_network_direct_hosts();
  hosts.insert(hosts.end(), kept.begin(), kept.end());
  route_to_refusing_proxy(manager, hosts);
}

void quiet_page_settings(WebKitSettings* settings) {
  static constexpr std::string_view kSpeculative[] = {"LinkPreconnect", "LinkPreconnectEarlyHints",
                                                      "LinkDNSPrefetch", "LinkPrefetch"};
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const char* id = webkit_feature_get_identifier(feature);
    for (const std::string_view name : kSpeculative)
      if (id && name == id) webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

std::uint64_t refused_page_connections() { return refusing_proxy().refused(); }

}  // namespace doskel::app
