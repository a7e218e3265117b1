#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/tests/support/command_fixture.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "app/commands/layout_commands.hpp"
#include "app/state/events/events.hpp"
#include "core/prompts/prompt_sections.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kNeedTwo =
    "A layout needs at least two windows. Open another one beside the app first, for example with "
    "\u201cclock /w\u201d.";

class LayoutCommands : public testing::CommandFixture {
 protected:
  LayoutCommands() {
    env.set("BRISEL_HOME", home.path().string());
    auto opened = store::SqliteStore::open((home / "library.sqlite").string());
    EXPECT_TRUE(opened);
    state.store = *opened;
    // The dialogs answer what the test chose and remember what they were asked.
    FileDialogHooks dialogs;
    dialogs.show = [this](const DialogRequest& request) {
      asked.push_back(
          request.title + ": " +
          (request.mode == DialogMode::SaveFile ? request.suggested_name : request.filters.at(0).name));
      return picked ? std::vector<std::string>{"file://" + picked->string()} : std::vector<std::string>{};
    };
    register_layout_commands(dispatcher, dialogs);
    for (const char* name : {"agent://split", "agent://render", "agent://done"})
      listeners.push_back(event_hub().listen(name, [this, name](const json& payload) {
        events.push_back({name, payload});
      }));
  }
  ~LayoutCommands() override {
    for (auto id : listeners) event_hub().unlisten(id);
  }

  testing::Answer run(const std::string& name, json args) {
    args["token"] = state.session_token;
    return call(name, args);
  }
  json ok(const std::string& name, json args) {
    auto answer = run(name, std::move(args));
    EXPECT_TRUE(answer.ok) << name << ": " << answer.value.dump();
    return answer.value;
  }
  std::string refused(const std::string& name, json args) {
    auto answer = run(name, std::move(args));
    EXPECT_FALSE(answer.ok) << name;
    return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
  }
  json save(const std::string& name, const char* on_conflict) {
    return ok("layout_save", {{"task", 1},
                              {"screen", {{"kind", "text"}, {"text", "a note"}}},
                              {"name", name},
                              {"onConflict", on_conflict}});
  }
  void add_empty_window() {
    auto held = task_session(state, 1)->conversation_state.lock();
    const std::uint64_t n = held->screen.windows.size() + 1;
    ASSERT_TRUE(core::screen::screen_put_window(held->screen, n, core::screen::placeholder_window(n).second,
                                                std::nullopt, 4));
    held->saved_layout_name.reset();
  }
  std::vector<std::string> listed_names() {
    std::vector<std::string> names;
    for (const auto& layout : ok("layout_list", json::object())) names.push_back(layout["name"]);
    return names;
  }

  doskel::testing::TempDir home;
  testing::ScopedEnv env;
  std::vector<EventHub::ListenerId> listeners;
  std::vector<std::pair<std::string, json>> events;
  std::optional<fs::path> picked;
  std::vector<std::string> asked;
};

TEST_F(LayoutCommands, ListingAFreshFolderWritesTheExamplesOnce) {
  const auto listed = ok("layout_list", json::object());
  ASSERT_EQ(listed.size(), 3u);
  std::set<std::string> names;
  for (const auto& layout : listed) {
    names.insert(layout["name"]);
    EXPECT_EQ(layout["saved"], core::prompts::format_today_date());
  }
  EXPECT_EQ(names, (std::set<std::string>{"Single window", "Two columns", "Work"}));
  EXPECT_TRUE(fs::exists(home / "layouts" / ".examples"));
  for (const auto& layout : listed)
    if (layout["name"] == "Work") {
      EXPECT_EQ(layout["windows"], 3);
      EXPECT_EQ(
          layout["tree"],
          json::parse(
              R"({"split":"right","sizes":[60,40],"children":[0,{"split":"down","sizes":[50,50],"children":[1,2]}]})"));
    }

  ok("layout_delete", {{"name", "Work"}});
  EXPECT_EQ(listed_names().size(), 2u);
  EXPECT_EQ(listed_names().size(), 2u);
}

TEST_F(LayoutCommands, SavingFollowsTheScreenAndThePolicy) {
  EXPECT_EQ(refused("layout_save", {{"task", 1},
                                    {"screen", {{"kind", "text"}, {"text", "x"}}},
                                    {"name", "Work"},
                                    {"onConflict", "ask"}}),
            kNeedTwo);
  EXPECT_EQ(refused("layout_save_design", {{"name", "D"}, {"tree", 0}, {"onConflict", "ask"}}),
            "A layout needs at least two windows.");
  EXPECT_NE(refused("layout_save_design", {{"name", "D"}, {"tree", 0}, {"onConflict", "maybe"}}), "");

  EXPECT_EQ(ok("layout_unsaved_tiles", {{"task", 1}}), false);
  add_empty_window();
  EXPECT_EQ(ok("layout_unsaved_tiles", {{"task", 1}}), true);
  EXPECT_EQ(save("Work", "ask"), "Work");
  EXPECT_EQ(ok("layout_unsaved_tiles", {{"task", 1}}), false);

  const auto path = home / "layouts" / "Work.doskel-layout";
  const auto written = fs::last_write_time(path);
  EXPECT_EQ(save("Work", "ask"), nullptr);
  EXPECT_EQ(fs::last_write_time(path), written);
  EXPECT_EQ(save("Work", "keep_both"), "Work 2");
  EXPECT_EQ(save("Work", "keep_both"), "Work 3");
  EXPECT_EQ(save("Work", "replace"), "Work");
  EXPECT_EQ(save("../a/b.", "ask"), "a b");
}

TEST_F(LayoutCommands, DeletedLayoutComesBackThroughRestore) {
  ok("layout_save_design", {{"name", "Work"},
                            {"tree", {{"split", "right"}, {"sizes", {50, 50}}, {"children", {0, 1}}}},
                            {"onConflict", "ask"}});
  const json text = ok("layout_delete", {{"name", "Work"}});
  ASSERT_TRUE(text.is_string());
  EXPECT_EQ(refused("layout_delete", {{"name", "Work"}}), "There is no saved layout called \"Work\".");
  EXPECT_EQ(ok("layout_restore", {{"text", text}}), json::parse(R"({"name":"Work","renamed":false})"));
  EXPECT_EQ(ok("layout_restore", {{"text", text}}), json::parse(R"({"name":"Work 2","renamed":true})"));
  EXPECT_EQ(refused("layout_restore", {{"text", "{}"}}), "This is not a Doskel layout file.");
}

TEST_F(LayoutCommands, OpeningStartsAFreshConversationOnTheLayout) {
  ok("layout_list", json::object());
  {
    auto held = task_session(state, 1)->conversation_state.lock();
    held->requests.push_back("earlier");
  }
  const std::string earlier_name = task_session(state, 1)->session_name();

  TurnHandle turn;
  task_session(state, 1)->turn.set(turn);
  EXPECT_EQ(refused("layout_open", {{"task", 1}, {"name", "Work"}}),
            "Still working on the previous request. Press Esc to stop it.");
  EXPECT_EQ(task_session(state, 1)->conversation_state.lock()->requests, std::vector<std::string>{"earlier"});
  EXPECT_TRUE(events.empty());
  turn.finished->store(true);

  EXPECT_EQ(ok("layout_open", {{"task", 1}, {"name", "Work"}}),
            json::parse(R"({"prompt":"Open my saved layout “Work”"})"));
  std::vector<std::string> order;
  for (const auto& [name, payload] : events)
    order.push_back(name + (payload.contains("index") ? " " + payload["index"].dump() : ""));
  EXPECT_EQ(order, (std::vector<std::string>{"agent://render", "agent://split 1", "agent://split 2",
                                             "agent://done"}));
  EXPECT_EQ(events.back().second["text"], "Opened the layout “Work”.");
  EXPECT_EQ(events.front().second["title"], "Window 0");

  auto session = task_session(state, 1);
  EXPECT_NE(session->session_name(), earlier_name);
  auto held = session->conversation_state.lock();
  EXPECT_EQ(held->requests, std::vector<std::string>{"Open my saved layout “Work”"});
  EXPECT_EQ(held->saved_layout_name, "Work");
  EXPECT_EQ(held->screen.windows.size(), 2u);
  EXPECT_FALSE(held->messages.empty());
}

TEST_F(LayoutCommands, OpeningADrawingKeepsNoName) {
  EXPECT_EQ(ok("layout_open_design", {{"task", 1}, {"tree", 0}}),
            json::parse(R"({"prompt":"Open the layout I drew in the Layouts card"})"));
  auto held = task_session(state, 1)->conversation_state.lock();
  EXPECT_EQ(held->saved_layout_name, std::nullopt);
  EXPECT_TRUE(held->screen.windows.empty());
  EXPECT_EQ(events.front().second["title"], "Window 0");
}

TEST_F(LayoutCommands, ImportChecksTheSizeBeforeReading) {
  EXPECT_EQ(ok("layout_import", json::object()), nullptr);  // cancelled
  EXPECT_EQ(asked, std::vector<std::string>{"Import layout: Doskel layout"});

  // A sparse file: one byte over the bound without writing its bytes.
  picked = home / "big.doskel-layout";
  { std::ofstream out(*picked); }
  fs::resize_file(*picked, 20'971'521);
  EXPECT_EQ(refused("layout_import", json::object()), "The file is larger than 20 MB.");

  picked = home / "wide.doskel-layout";
  std::ofstream(*picked, std::ios::binary) << std::string("\xFF\xFE{\0}\0", 6);
  EXPECT_EQ(refused("layout_import", json::object()), "This is not a Doskel layout file.");

  picked = home / "missing.doskel-layout";
  EXPECT_EQ(refused("layout_import", json::object()), "Could not read the file: No such file or directory");

  ok("layout_list", json::object());
  picked = home / "two.doskel-layout";
  std::ofstream(*picked)
      << R"({"brisel_layout":1,"name":"Two columns","columns":2,"windows":[["A","a"],["B","b"]]})";
  EXPECT_EQ(ok("layout_import", json::object()), json::parse(R"({"name":"Two columns 2","renamed":true})"));
}

TEST_F(LayoutCommands, ExportWritesTheCurrentForm) {
  fs::create_directories(home / "layouts");
  std::ofstream(home / "layouts" / "Old.brisel-layout")
      << R"({"brisel_layout":1,"name":"Old","columns":2,"windows":[["A","a"],["B","b"]]})";
  EXPECT_EQ(ok("layout_export", {{"name", "Old"}}), nullptr);
  EXPECT_EQ(asked, std::vector<std::string>{"Export layout: Old.doskel-layout"});

  picked = home / "out.doskel-layout";
  EXPECT_EQ(ok("layout_export", {{"name", "Old"}}), picked->string());
  std::ifstream in(*picked);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(text.starts_with("{\n  \"doskel_layout\": 2,\n  \"name\": \"Old\","));
  EXPECT_TRUE(text.ends_with("}"));
  EXPECT_EQ(refused("layout_export", {{"name", "Gone"}}), "There is no saved layout called \"Gone\".");
}

}  // namespace
}  // namespace doskel::app
