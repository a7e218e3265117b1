// The account-server client of a library kept on the server: its address,
// the session token and what the server said of itself when it was checked.
#pragma once

#include <atomic>
#include <string>
#include <utility>

#include "app/state/app_state.hpp"
#include "app/platform/runtime/locked.hpp"

namespace doskel::app {

class ApiClient final : public AccountServerClient {
 public:
  ApiClient(std::string base_url, std::string token, ServerHealth health)
      : base_(trim_slash(std::move(base_url))), token_(std::move(token)), health_(std::move(health)) {}

  bool is_signed_in() const override { return !token_.get().empty() && !signed_out_.load(); }
  ServerHealth health() const override { return health_; }
  std::string base_url() const override { return base_; }
  std::string session_token() const override { return token_.get(); }
  void mark_signed_out() override { signed_out_.store(true); }

  // A new session: the token is replaced and the client counts as signed in again.
  void set_token(std::string token) {
    token_.set(std::move(token));
    signed_out_.store(false);
  }

 private:
  static std::string trim_slash(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
  }

  const std::string base_;
  Locked<std::string> token_;
  const ServerHealth health_;
  std::atomic<bool> signed_out_{false};
};

}  // namespace doskel::app
