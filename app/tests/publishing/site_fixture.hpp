// Task 1 over a library file with the site commands registered, and the
// account double as the signed-in account's server, which keeps a site.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "account_double/account_double.hpp"
#include "app/commands/publishing_commands.hpp"
#include "app/tests/library/library_task_fixture.hpp"
#include "base/sha256.hpp"
#include "core/account/api_client.hpp"
#include "source_tree.hpp"

namespace doskel::app::testing {

using doskel::testing::AccountDouble;
using doskel::testing::ScriptedAnswer;

inline constexpr const char* kSignInToPublishText = "Sign in to your Doskel account to publish an app.";
// Advertises a relay, which makes the status report gun as true.
inline constexpr const char* kRelayHealth =
    R"({"name":"brisel-server","version":"1.4.0","protocol":2,"gun_relay":"wss://relay.example.org/gun"})";

// Reads in binary mode so that the bytes, and with them sizes and hashes, stay exact. A file that
// cannot be opened fails the test and gives an empty string.
inline std::string site_picture(const std::string& name) {
  std::ifstream in(doskel::testing::source_dir() + "/core/tests/data/pictures/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

inline ScriptedAnswer site_answer(int status, std::string body, std::string type = "text/plain") {
  ScriptedAnswer scripted;
  scripted.status = status;
  scripted.body = std::move(body);
  scripted.content_type = std::move(type);
  return scripted;
}

class SiteTask : public LibraryTask {
 protected:
  // The account's token "tok" must match the one signed_in connects with, and its id "u1" is the
  // one tests use to set handles and pages.
  SiteTask() {
    register_publishing_commands(dispatcher);
    server.add_account("tok", store::AuthUser{"u1", "a@example.org", "Ada", store::AccountRole::User});
  }
  // The client's open connection would hold the double's stop until the
  // server gives up on it.
  ~SiteTask() override { state.api.reset(); }

  // A null health keeps the double's default. Otherwise it is set before connecting, so the new
  // client meets a server that already answers with it.
  void signed_in(const char* health = nullptr) {
    if (health) server.set_health(health);
    auto client = core::account::api_connect(server.base(), "tok");
    // ASSERT leaves only this helper; the calling test goes on, with no client set.
    ASSERT_TRUE(client) << client.error();
    state.api = *client;
  }
  // Stores a new app on each call and returns its id, leaving earlier ones in the library.
  std::int64_t app_on_screen(const std::string& html = "<p>tick</p>", const std::string& title = "Clock") {
    const std::int64_t app = state.store->insert_app("a clock", title, html, "local", "m1", "").value();
    on_screen(app);
    return app;
  }
  // Returns the new file's id. On failure the test is marked failed and 0 is returned, so the
  // caller can carry on.
  std::int64_t add_picture(const std::string& name, const std::string& bytes, const std::string& mime) {
    store::NewVFile file;
    file.name = name;
    file.mime = mime;
    const auto added = state.store->vfile_add(file, store::Bytes(bytes.begin(), bytes.end()));
    EXPECT_TRUE(added) << name;
    return added ? added->file.id : 0;
  }
  // Empty when there is no such note; a failed read throws from value().
  std::optional<std::string> note(const std::string& key) { return state.store->meta_get(key).value(); }
  // The requests to the site, without the health and the connect.
  std::vector<std::string> site_calls() {
    // Gives entries in request order, as method, path and, if present, "?" and the query.
    std::vector<std::string> calls;
    for (const auto& seen : server.requests())
      if (seen.path.starts_with("/v1/site/"))
        calls.push_back(seen.method + " " + seen.path + (seen.query.empty() ? "" : "?" + seen.query));
    return calls;
  }

  AccountDouble server;
};

}  // namespace doskel::app::testing
