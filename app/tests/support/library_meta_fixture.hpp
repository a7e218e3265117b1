// The real dispatcher over a local library file, or over the account
// server's double when `serve` is called: the fixture of commands that keep
// their lists in the library's meta values.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/tests/support/command_harness.hpp"
#include "app/tests/support/http_double.hpp"
#include "app/tests/support/test_state.hpp"
#include "app/commands/register_commands.hpp"
#include "app/state/app_state.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app::testing {

using nlohmann::json;

class LibraryMetaCommands : public ::testing::Test {
 protected:
  LibraryMetaCommands() {
    auto opened = store::SqliteStore::open((home / "library.sqlite").string());
    EXPECT_TRUE(opened);
    state.store = *opened;
    state.session_token = "t0k";
    register_commands(dispatcher);
    dispatcher.register_state(state);
  }

  // A server library whose meta values live in the double, as the server keeps them.
  void serve(bool public_pages) {
    server.on("POST /v1/rpc/meta_get", [this](const httplib::Request& req, httplib::Response& res) {
      const json key = json::parse(req.body).at(0);
      std::lock_guard guard(meta_lock);
      auto it = meta.find(key);
      res.set_content(json{{"ok", it == meta.end() ? json(nullptr) : json(it->second)}}.dump(),
                      "application/json");
    });
    server.on("POST /v1/rpc/meta_set", [this](const httplib::Request& req, httplib::Response& res) {
      const json args = json::parse(req.body);
      std::lock_guard guard(meta_lock);
      meta[args.at(0)] = args.at(1);
      res.set_content(R"({"ok":null})", "application/json");
    });
    store::Health health;
    health.public_pages = public_pages;
    state.api = testing::client_of(server.url(), "sess", health);
    state.account.set(AuthUser{"u1", "a@example.org", "A", AccountRole::User});
  }

  Answer call(const std::string& name, json args = json::object()) {
    args["token"] = "t0k";
    return call_and_wait(dispatcher, name, args);
  }
  json ok(const std::string& name, json args = json::object()) {
    const Answer answer = call(name, std::move(args));
    EXPECT_TRUE(answer.ok) << name << ": " << answer.value.dump();
    return answer.value;
  }
  std::string refused(const std::string& name, json args = json::object()) {
    const Answer answer = call(name, std::move(args));
    EXPECT_FALSE(answer.ok) << name;
    return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
  }

  doskel::testing::TempDir home;
  HttpDouble server;
  std::mutex meta_lock;
  std::map<std::string, std::string> meta;
  AppState state;
  std::unique_ptr<Runtime> runtime = make_test_runtime();
  Dispatcher dispatcher{*runtime};
};

}  // namespace doskel::app::testing
