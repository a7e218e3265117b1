// The state's masker of SQL connector results: each connection's privacy
// mode, read from the connector's settings, decides what the model sees.
// The schema that tells personal columns apart is fetched from the
// connector's schema tool when the cache has none, before the privacy
// slot's lock is taken; masking itself runs under that lock. Blocking; a
// pool thread.
#pragma once

#include "app/agent/turn/hand_over.hpp"

namespace doskel::app {

struct AppState;

class StateSqlMasker final : public SqlResultMasker {
 public:
  explicit StateSqlMasker(AppState& state) : state_(state) {}
  bool masks(const sysop::ConnectorCall& call) override;
  Result<tools::ojson> mask(const sysop::ConnectorCall& call, tools::ojson result) override;

 private:
  AppState& state_;
};

}  // namespace doskel::app
