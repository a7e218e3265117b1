// The one road of connector tools: the SQL connectors' parameters with the
// privacy store's placeholders put back (a real store file, sealed with the
// state's vault), the list pages and tools read, and the warm-up before a
// turn. The library is a real SQLite file.
#include "app/agent/tools/exec/connector_calls.hpp"
#include "app/setup/app_state_setup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/tests/support/scoped_env.hpp"
#include "app/connectors/connector_settings.hpp"
#include "app/connectors/connector_warm_up.hpp"
#include "app/state/privacy/app_privacy.hpp"
#include "app/state/privacy/privacy_key_follow.hpp"
#include "app/state/app_state.hpp"
#include "core/connectors/registry.hpp"
#include "core/privacy/privacy_access.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

using core::connectors::ConnectorValues;
using nlohmann::json;

// Stands in for the SQLite connector and keeps every argument object it
// was called with.
class RecordingSqlite final : public core::connectors::Connector {
 public:
  std::string connector_id() const override { return "sqlite"; }
  std::string connector_name() const override { return "SQLite"; }
  std::string connector_description() const override { return ""; }
  std::string connector_guide() const override { return ""; }
  std::vector<core::connectors::ConnectorField> settings_fields() const override { return {}; }
  std::vector<core::connectors::ConnectorTool> tool_specs() const override {
    return {{json{{"type", "object"}}, "sqlite_query", "Query", "", core::connectors::ToolAccess::Read}};
  }
  Result<std::string> test_values(const ConnectorValues&) const override { return std::string("ok"); }
  Result<nlohmann::ordered_json> run_tool_call(const std::string&, const ConnectorValues&,
                                               const json& args) const override {
    std::lock_guard lock(mutex);
    calls.push_back(args);
    return nlohmann::ordered_json{{"rows", json::array()}};
  }
  mutable std::mutex mutex;
  mutable std::vector<json> calls;
};

// A connector that must be warmed up; each warm-up waits a while for the
// others of its round, so a round run one after another is seen.
class ColdConnector final : public core::connectors::Connector {
 public:
  ColdConnector(std::string id, bool ready) : id_(std::move(id)), ready_(ready) {}
  std::string connector_id() const override { return id_; }
  std::string connector_name() const override { return id_; }
  std::string connector_description() const override { return ""; }
  std::string connector_guide() const override { return ""; }
  std::vector<core::connectors::ConnectorField> settings_fields() const override { return {}; }
  std::vector<core::connectors::ConnectorTool> tool_specs() const override { return {}; }
  Result<std::string> test_values(const ConnectorValues&) const override { return std::string("ok"); }
  Result<nlohmann::ordered_json> run_tool_call(const std::string&, const ConnectorValues&,
                                               const json&) const override {
    return fail("not run");
  }
  bool is_ready() const override { return ready_; }
  Result<void> warm_up(const ConnectorValues&) const override {
    std::unique_lock lock(round->mutex);
    ++warm_ups;
    ++round->inside;
    round->changed.notify_all();
    overlapped = round->changed.wait_for(lock, std::chrono::seconds(5),
                                         [&] { return round->inside >= round->expected; });
    return fail("could not start");
  }

  struct Round {
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    int expected = 2;
  };
  std::shared_ptr<Round> round;
  mutable std::atomic<int> warm_ups{0};
  mutable std::atomic<bool> overlapped{false};

 private:
  std::string id_;
  bool ready_;
};

class ConnectorCalls : public ::testing::Test {
 protected:
  ConnectorCalls() {
    env.set("BRISEL_HOME", home.path().string());
    env.set("HOME", home.path().string());
    auto opened = store::SqliteStore::open((home / "library.sqlite").string());
    EXPECT_TRUE(opened);
    state = make_app_state("t0k", Config{});
    state->store = *opened;
    store::SealKey key;
    key.fill(3);
    vault_set_key(state->vault, key);
  }
  ~ConnectorCalls() override { core::connectors::replace_loaded_connectors({}); }

  void save(const std::string& id, std::vector<store::ConnectorValue> values = {}) {
    ASSERT_TRUE(state->store->set_connector_values(id, values));
    state->clear_connector_state_cache();
  }
  // A placeholder the store made for `value`, saved to its file.
  std::string placeholder(core::privacy::PrivacyKind kind, const json& value) {
    auto slot = core::privacy::lock_privacy_store();
    auto store = core::privacy::privacy_open_in_slot(slot.slot(),
                                                     privacy_access_for(state->vault, privacy_store_path()));
    EXPECT_TRUE(store) << store.error().message;
    std::string made = core::privacy::privacy_make_placeholder(**store, kind, value);
    EXPECT_TRUE(core::privacy::privacy_save_tokens(**store));
    return made;
  }
  Result<nlohmann::ordered_json> query(const json& args) {
    return call_connector_tool(*state, connector_registry(*state), sqlite, "sqlite_query", args);
  }

  doskel::testing::TempDir home;
  testing::ScopedEnv env;
  std::unique_ptr<AppState> state;
  RecordingSqlite sqlite;
};

TEST_F(ConnectorCalls, NothingSetUpListsTheFiveBuiltInsNotReadyWithTheirTools) {
  const auto list = list_connectors_json(*state, connector_registry(*state));
  ASSERT_TRUE(list) << list.error().message;
  std::vector<std::string> ids;
  std::size_t tools = 0;
  for (const auto& connector : (*list)["connectors"]) {
    ids.push_back(connector["id"].get<std::string>());
    EXPECT_EQ(connector["ready"], false) << connector["id"];
    ASSERT_TRUE(connector["tools"].is_array()) << connector["id"];
    for (const auto& tool : connector["tools"]) {
      std::vector<std::string> keys;
      for (auto it = tool.begin(); it != tool.end(); ++it) keys.push_back(it.key());
      EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "schema"}));
      EXPECT_TRUE(tool["schema"].is_object());
      ++tools;
    }
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"email", "sqlite", "postgres", "sqlserver", "apps"}));
  EXPECT_GE(tools, 8u) << "the App library's eight at least";
}

TEST_F(ConnectorCalls, PlaceholdersInSqlParamsReachTheDatabaseAsTheirValues) {
  save("sqlite", {{"paths", "a.db", false}});
  const std::string email = placeholder(core::privacy::PrivacyKind::Email, "ann@example.org");
  const std::string name = placeholder(core::privacy::PrivacyKind::Name, "Ann Smith");
  const std::string count = placeholder(core::privacy::PrivacyKind::Value, 42);
  ASSERT_TRUE(email.starts_with("[email-")) << email;

  struct Case {
    const char* what;
    json args;
    std::optional<json> reaches;  // none: refused with `refusal`
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"a placeholder alone in params is the address",
       {{"sql", "SELECT * FROM p WHERE email = ?"}, {"params", {email}}},
       json{{"sql", "SELECT * FROM p WHERE email = ?"}, {"params", {"ann@example.org"}}}},
      {"a number keeps its type; text around a name is revealed; other arguments stay",
       {{"sql", "SELECT ?, ?, ?"},
        {"params", {count, "Dear " + name + ",", 7}},
        {"database", email},
        {"note", name}},
       json{{"sql", "SELECT ?, ?, ?"},
            {"params", {42, "Dear Ann Smith,", 7}},
            {"database", email},
            {"note", name}}},
      {"in the SQL text it is refused",
       {{"sql", "SELECT * FROM p WHERE email = '" + email + "'"}, {"params", json::array()}},
       std::nullopt,
       "The SQL text contains a privacy placeholder. Put each placeholder in `params` and use a placeholder "
       "(?, $1 or @P1) in the SQL instead."},
      {"one this device never made is refused",
       {{"sql", "SELECT ?"}, {"params", {email, "[name-deadbeef]"}}},
       std::nullopt,
       "`[name-deadbeef]` is not a placeholder this device made; use one from a query result."},
      {"without any placeholder nothing changes",
       {{"sql", "SELECT '[not one]'"}, {"params", {"x"}}},
       json{{"sql", "SELECT '[not one]'"}, {"params", {"x"}}}},
  };
  for (const Case& c : cases) {
    sqlite.calls.clear();
    const auto answer = query(c.args);
    if (c.reaches) {
      ASSERT_TRUE(answer) << c.what << ": " << answer.error().message;
      ASSERT_EQ(sqlite.calls.size(), 1u) << c.what;
      EXPECT_EQ(sqlite.calls[0], *c.reaches) << c.what;
    } else {
      ASSERT_FALSE(answer) << c.what;
      EXPECT_EQ(answer.error().message, c.refusal) << c.what;
      EXPECT_TRUE(sqlite.calls.empty()) << c.what;
    }
  }

  // A connector turned off runs nothing, placeholders or not.
  ASSERT_TRUE(state->store->set_connector_enabled("sqlite", false));
  state->clear_connector_state_cache();
  sqlite.calls.clear();
  EXPECT_EQ(query({{"sql", "SELECT ?"}, {"params", {email}}}).error().message,
            "The SQLite connector is turned off. Ask the user to turn it on with /connectors.");
  EXPECT_TRUE(sqlite.calls.empty());
}

TEST_F(ConnectorCalls, AStoreThatCannotBeOpenedSaysSoAndRunsNothing) {
  save("sqlite", {{"paths", "a.db", false}});
  const std::string email = placeholder(core::privacy::PrivacyKind::Email, "ann@example.org");
  // Another vault key: the store's key no longer opens.
  {
    auto slot = core::privacy::lock_privacy_store();
    slot->store.reset();
  }
  store::SealKey other;
  other.fill(8);
  vault_set_key(state->vault, other);
  const auto answer = query({{"sql", "SELECT ?"}, {"params", {email}}});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().message.starts_with("Privacy is on, but its placeholders can't be opened ("))
      << answer.error().message;
  EXPECT_TRUE(sqlite.calls.empty());
}

TEST_F(ConnectorCalls, OnlyUnreadyConnectorsThatPassTheGateAreWarmedUpAllAtOnce) {
  auto round = std::make_shared<ColdConnector::Round>();
  auto cold_a = std::make_shared<ColdConnector>("cold_a", false);
  auto cold_b = std::make_shared<ColdConnector>("cold_b", false);
  auto unset = std::make_shared<ColdConnector>("unset", false);
  auto warm = std::make_shared<ColdConnector>("warm", true);
  for (const auto& c : {cold_a, cold_b, unset, warm}) c->round = round;
  core::connectors::replace_loaded_connectors({cold_a, unset, warm, cold_b});
  save("cold_a");
  save("cold_b");
  save("warm");
  save("sqlite", {{"paths", "a.db", false}});

  warm_up_connectors(*state);
  EXPECT_EQ(cold_a->warm_ups.load(), 1);
  EXPECT_EQ(cold_b->warm_ups.load(), 1);
  EXPECT_TRUE(cold_a->overlapped && cold_b->overlapped) << "the warm-ups ran one after another";
  EXPECT_EQ(unset->warm_ups.load(), 0) << "never set up";
  EXPECT_EQ(warm->warm_ups.load(), 0) << "ready";

  // Every turn asks again; a connector turned off is left alone.
  round->inside = 0;
  round->expected = 1;
  ASSERT_TRUE(state->store->set_connector_enabled("cold_b", false));
  state->clear_connector_state_cache();
  warm_up_connectors(*state);
  EXPECT_EQ(cold_a->warm_ups.load(), 2);
  EXPECT_EQ(cold_b->warm_ups.load(), 1);
}

}  // namespace
}  // namespace doskel::app
