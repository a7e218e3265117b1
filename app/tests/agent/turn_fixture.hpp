// A running turn's state over a real library file in a data directory of
// its own, with the tools offered that a test names, and a record of the
// task events the turn sends.
#pragma once

#include <gtest/gtest.h>

#include <iomanip>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/tests/support/scoped_env.hpp"
#include "app/agent/turn/turn_state.hpp"
#include "app/state/events/events.hpp"
#include "app/state/app_state.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app::testing {

// Stands in for the privacy store until it exists: every e-mail address
// becomes "[email-<8 hex digits>]", and every log entry is kept.
class PrivacyDouble final : public TurnPrivacy {
 public:
  struct Entry {
    std::uint64_t task;
    std::string kind, source, endpoint, text;
  };
  Result<std::string> scrub_text(std::string_view text) override {
    if (broken) return fail("Privacy is on, but its placeholders can't be opened (locked).");
    static const std::regex email(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})");
    std::string out;
    std::string input(text);
    std::size_t last = 0;
    for (auto it = std::sregex_iterator(input.begin(), input.end(), email); it != std::sregex_iterator();
         ++it) {
      out += input.substr(last, static_cast<std::size_t>(it->position()) - last);
      std::ostringstream hex;
      hex << std::hex << std::setw(8) << std::setfill('0')
          << (std::hash<std::string>{}(it->str()) & 0xffffffffu);
      out += "[email-" + hex.str() + "]";
      last = static_cast<std::size_t>(it->position() + it->length());
    }
    return out + input.substr(last);
  }
  void log_request(std::uint64_t task, std::string_view kind, std::string_view source,
                   std::string_view endpoint, std::string_view text) override {
    entries.push_back(
        {task, std::string(kind), std::string(source), std::string(endpoint), std::string(text)});
  }
  bool broken = false;
  std::vector<Entry> entries;
};

// Every payload of one event name, in order.
class EventLog {
 public:
  explicit EventLog(std::string name) {
    id_ = event_hub().listen(std::move(name), [this](const nlohmann::json& payload) {
      std::lock_guard lock(mutex_);
      payloads_.push_back(payload);
    });
  }
  ~EventLog() { event_hub().unlisten(id_); }
  std::vector<nlohmann::json> payloads() const {
    std::lock_guard lock(mutex_);
    return payloads_;
  }

 private:
  EventHub::ListenerId id_;
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> payloads_;
};

class TurnFixture : public ::testing::Test {
 protected:
  TurnFixture() {
    env.set("BRISEL_HOME", home.path().string());
    auto opened = store::SqliteStore::open((home.path() / "library.sqlite").string());
    EXPECT_TRUE(opened) << opened.error().message;
    state.store = *opened;
    turn.state = &state;
    turn.task_id = 7;
    turn.tools.offered_names = {"render_ui",  "render_openui", "read_reference_app", "set_citations",
                                "export_pdf", "export_png",    "read_file"};
  }

  std::int64_t add_app(const std::string& title, const std::string& html) {
    auto id = state.store->insert_app(title, title, html, "anthropic", "m", "en");
    EXPECT_TRUE(id) << id.error().message;
    return id ? *id : -1;
  }

  doskel::testing::TempDir home;
  ScopedEnv env;
  AppState state;
  TurnState turn;
};

}  // namespace doskel::app::testing
