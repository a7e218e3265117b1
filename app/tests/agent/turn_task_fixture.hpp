// A turn over a real library file, the real runtime and event hub, with a
// local model login and a step loop that keeps what the set-up handed it.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/tests/support/app_debug_recorder.hpp"
#include "app/tests/support/command_harness.hpp"
#include "app/agent/turn/turn_setup.hpp"
#include "app/agent/turn/turn_task.hpp"
#include "app/agent/turn/user_message.hpp"
#include "app/platform/debug/debug_recorder.hpp"
#include "app/state/events/events.hpp"
#include "app/platform/runtime/runtime.hpp"
#include "app/state/app_state.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app::testing {

using nlohmann::json;

// Records what one event name carries while the test runs.
class Heard {
 public:
  explicit Heard(std::string name) {
    id_ = event_hub().listen(std::move(name), [this](const json& payload) {
      std::lock_guard lock(mutex_);
      payloads_.push_back(payload);
    });
  }
  ~Heard() { event_hub().unlisten(id_); }
  std::vector<json> payloads() const {
    std::lock_guard lock(mutex_);
    return payloads_;
  }

 private:
  EventHub::ListenerId id_;
  mutable std::mutex mutex_;
  std::vector<json> payloads_;
};

// One cell of a query result; none for NULL.
using Cell = std::optional<std::string>;

class TurnTaskFixture : public ::testing::Test {
 protected:
  TurnTaskFixture() {
    app_debug_recorder().clear();
    auto opened = store::SqliteStore::open(library_path().string());
    EXPECT_TRUE(opened);
    state.store = *opened;
    Config config;
    config.provider = "local";
    config.providers["local"].model = "m1";
    config.effort = "high";
    state.config.set(config);
    services = default_turn_services();
    services.loop = [this](TurnContext& turn, TurnSetup& setup) -> Result<void> {
      std::lock_guard lock(mutex);
      seen_setups.push_back(setup);
      seen_notes.push_back(turn.notes);
      return loop_answer;
    };
  }

  std::filesystem::path library_path() const { return home / "library.sqlite"; }

  TurnRequest request(std::string text = "a clock") {
    TurnRequest r;
    r.text = text;
    r.text_copy = text;
    r.language = "en";
    r.session = task_session(state, 1);
    return r;
  }

  // Runs the whole task on this thread.
  void run(TurnRequest r) {
    std::stop_source never;
    run_turn_task(state, *runtime, services, std::move(r), never.get_token());
  }

  // The rows of a query on the library file, each cell as text.
  std::vector<std::vector<Cell>> query(const std::string& sql) const {
    sqlite3* db = nullptr;
    std::vector<std::vector<Cell>> rows;
    EXPECT_EQ(sqlite3_open_v2(library_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<Cell> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const auto* text = sqlite3_column_text(statement, i);
        row.push_back(text ? Cell(reinterpret_cast<const char*>(text)) : std::nullopt);
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
  }

  // The debug events of one kind, oldest first.
  static std::vector<json> debug_events(const std::string& kind) {
    std::vector<json> out;
    for (const auto& event : debug_recorder()->backlog())
      if (event["kind"] == kind) out.push_back(event["data"]);
    return out;
  }

  std::vector<TurnSetup> setups() {
    std::lock_guard lock(mutex);
    return seen_setups;
  }
  std::vector<std::string> notes() {
    std::lock_guard lock(mutex);
    return seen_notes;
  }

  doskel::testing::TempDir home;
  AppState state;
  std::unique_ptr<Runtime> runtime = make_test_runtime();
  TurnServices services;
  Result<void> loop_answer = fail("The assistant cannot answer yet.");
  std::mutex mutex;
  std::vector<TurnSetup> seen_setups;
  std::vector<std::string> seen_notes;
};

}  // namespace doskel::app::testing
