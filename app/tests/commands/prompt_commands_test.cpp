// The system-prompt and model-tool commands through the real dispatcher,
// over a real temporary data directory and library file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>

#include "app/tests/support/command_harness.hpp"
#include "app/tests/support/http_double.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "app/tests/support/test_state.hpp"
#include "app/commands/register_commands.hpp"
#include "app/state/app_state.hpp"
#include "base/text/utf8.hpp"
#include "core/prompts/builtin_blocks.hpp"
#include "core/prompts/prompt_parts.hpp"
#include "core/prompts/recipes.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app::prompt_commands_test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// An answer with its keys in the order the command wrote them.
struct Answer {
  bool ok = false;
  json value;
};

Answer call_and_wait(Dispatcher& dispatcher, std::string name, const json& args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  CommandCall call;
  call.name = std::move(name);
  call.args = std::make_shared<const nlohmann::json>(nlohmann::json::parse(args.dump()));
  call.window = "main";
  call.reply = std::make_shared<Reply>([promise](bool ok, const json& value) {
    promise->set_value(Answer{ok, value});
  });
  dispatcher.handle(std::move(call));
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return Answer{false, "no answer"};
  return future.get();
}

const std::vector<std::string> kStartingBlocks{
    "intro",      "how-to-respond", "building-the-interface", "fixing-reported-errors",
    "your-tools", "themes",         "design-systems"};

std::string read_file(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

json block_parts(const std::vector<std::string>& blocks) {
  json parts = json::array();
  for (const auto& block : blocks) parts.push_back({{"block", block}});
  return parts;
}

class PromptCommands : public ::testing::Test {
 protected:
  PromptCommands() {
    env.set("BRISEL_HOME", home.path().string());
    auto opened = store::SqliteStore::open((home / "library.sqlite").string());
    EXPECT_TRUE(opened);
    state.store = *opened;
    state.session_token = "t0k";
    register_commands(dispatcher);
    dispatcher.register_state(state);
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
    EXPECT_FALSE(answer.ok) << name << ": " << answer.value.dump();
    return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
  }
  std::optional<std::string> meta(const std::string& key) {
    return state.store->meta_get(key).value_or(std::nullopt);
  }

  fs::path folder() const { return home / "prompts"; }

  json entry(const json& list, const std::string& id) {
    for (const json& row : list["prompts"])
      if (row["id"] == id) return row;
    ADD_FAILURE() << "no entry " << id << " in " << list.dump();
    return json();
  }

  doskel::testing::TempDir home;
  testing::ScopedEnv env;
  AppState state;
  std::unique_ptr<Runtime> runtime = testing::make_test_runtime();
  Dispatcher dispatcher{*runtime};
};

TEST_F(PromptCommands, AFreshDataDirectoryListsTheSixBuiltInsWithCompactAsDefault) {
  const json list = ok("list_system_prompts");
  EXPECT_EQ(keys_of(list), (std::vector<std::string>{"prompts", "created", "auto", "review_parts"}));
  EXPECT_EQ(list["created"], nullptr);
  EXPECT_EQ(list["auto"], false);
  EXPECT_EQ(list["review_parts"], false);
  ASSERT_EQ(list["prompts"].size(), 6u);
  std::vector<std::string> ids;
  for (const json& row : list["prompts"]) {
    ids.push_back(row["id"]);
    EXPECT_EQ(keys_of(row),
              (std::vector<std::string>{"id", "name", "builtin", "edited", "default", "chars"}));
    EXPECT_EQ(row["builtin"], true);
    EXPECT_EQ(row["edited"], false);
    EXPECT_EQ(row["default"], row["id"] == "compact") << row.dump();
    EXPECT_EQ(row["chars"], utf8_length(*core::prompts::builtin_prompt_text(row["id"].get<std::string>())));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"original", "compact", "scholar", "openui", "multiple-windows",
                                           "chat"}));
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(PromptCommands, CreatingAPromptAddsItWithTheSevenStartingBlocks) {
  const json list = ok("create_system_prompt", {{"name", " Mine "}});
  ASSERT_EQ(list["prompts"].size(), 7u);
  const json mine = list["prompts"].back();
  const std::string id = mine["id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("p-[0-9a-f]{12}"))) << id;
  std::size_t chars = 0;
  for (const auto& block : kStartingBlocks) chars += utf8_length(*core::prompts::find_block_text(block));
  EXPECT_EQ(mine, (json{{"id", id},
                        {"name", "Mine"},
                        {"builtin", false},
                        {"edited", false},
                        {"default", false},
                        {"chars", chars}}));
  EXPECT_EQ(list["created"], id);
  // The next list no longer says it was created.
  EXPECT_EQ(ok("list_system_prompts")["created"], nullptr);

  const json view = ok("get_prompt_parts", {{"id", id}});
  ASSERT_EQ(view["parts"].size(), 7u);
  for (std::size_t i = 0; i < kStartingBlocks.size(); ++i) {
    EXPECT_EQ(view["parts"][i]["block"], kStartingBlocks[i]);
    EXPECT_EQ(view["parts"][i]["edited"], false);
  }
}

TEST_F(PromptCommands, ABlankNameIsRefusedAndNothingIsWritten) {
  for (const char* name : {"", "   ", "\t\n"}) {
    EXPECT_EQ(refused("create_system_prompt", {{"name", name}}), "Give the prompt a name.");
    EXPECT_EQ(refused("copy_system_prompt", {{"id", "scholar"}, {"name", name}}), "Give the prompt a name.");
  }
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_EQ(refused("copy_system_prompt", {{"id", "p-000000000000"}, {"name", "X"}}),
            "There is no system prompt \"p-000000000000\".");
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(PromptCommands, CopiesRenamesAndDeletes) {
  const json copied = ok("copy_system_prompt", {{"id", "scholar"}, {"name", "My scholar"}});
  const std::string id = copied["created"];
  EXPECT_EQ(copied["prompts"].back()["name"], "My scholar");
  const json view = ok("get_prompt_parts", {{"id", id}});
  const auto scholar = core::prompts::find_builtin_recipe("scholar");
  ASSERT_TRUE(scholar);
  ASSERT_EQ(view["parts"].size(), scholar->blocks.size());
  for (std::size_t i = 0; i < scholar->blocks.size(); ++i) {
    EXPECT_EQ(view["parts"][i]["block"], scholar->blocks[i]);
    EXPECT_EQ(view["parts"][i]["edited"], false);
  }
  EXPECT_EQ(entry(copied, id)["chars"], entry(copied, "scholar")["chars"]);

  EXPECT_EQ(refused("rename_system_prompt", {{"id", "scholar"}, {"name", "X"}}),
            "Built-in prompts cannot be renamed.");
  EXPECT_EQ(refused("delete_system_prompt", {{"id", "scholar"}}), "Built-in prompts cannot be deleted.");
  EXPECT_EQ(refused("rename_system_prompt", {{"id", id}, {"name", "  "}}), "Give the prompt a name.");

  const json renamed = ok("rename_system_prompt", {{"id", id}, {"name", "  Scholar two "}});
  EXPECT_EQ(entry(renamed, id)["name"], "Scholar two");
  EXPECT_EQ(renamed["created"], nullptr);

  // Deleting the default prompt puts "compact" back as the default.
  EXPECT_EQ(entry(ok("set_default_system_prompt", {{"id", id}}), id)["default"], true);
  const json deleted = ok("delete_system_prompt", {{"id", id}});
  EXPECT_EQ(deleted["prompts"].size(), 6u);
  EXPECT_EQ(entry(deleted, "compact")["default"], true);
  EXPECT_FALSE(fs::exists(folder() / (id + ".json")));
}

TEST_F(PromptCommands, TheDefaultPromptMustExist) {
  EXPECT_EQ(refused("set_default_system_prompt", {{"id", "nope"}}), "There is no system prompt \"nope\".");
  EXPECT_EQ(entry(ok("list_system_prompts"), "compact")["default"], true);
  const json list = ok("set_default_system_prompt", {{"id", "scholar"}});
  EXPECT_EQ(entry(list, "scholar")["default"], true);
  EXPECT_EQ(entry(list, "compact")["default"], false);
  EXPECT_EQ(ok("get_prompt_parts")["id"], "scholar");
  EXPECT_EQ(entry(ok("set_default_system_prompt", {{"id", "compact"}}), "compact")["default"], true);
}

TEST_F(PromptCommands, SavingCompactAsItsOwnBlocksRemovesItsSavedFile) {
  const auto compact = core::prompts::find_builtin_recipe("compact");
  ASSERT_TRUE(compact);
  json parts = block_parts(compact->blocks);
  parts[0]["text"] = "Changed.\n\n";
  const json edited = ok("set_prompt_parts", {{"id", "compact"}, {"parts", parts}});
  EXPECT_EQ(edited["parts"][0],
            (json{{"block", compact->blocks[0]}, {"text", "Changed.\n\n"}, {"edited", true}}));
  EXPECT_TRUE(fs::exists(folder() / "compact.json"));
  EXPECT_EQ(entry(ok("list_system_prompts"), "compact")["edited"], true);

  const json view = ok("set_prompt_parts", {{"id", "compact"}, {"parts", block_parts(compact->blocks)}});
  EXPECT_FALSE(fs::exists(folder() / "compact.json"));
  for (const json& part : view["parts"]) EXPECT_EQ(part["edited"], false) << part.dump();
  EXPECT_EQ(view["parts"][0]["text"], std::string(*core::prompts::find_block_text(compact->blocks[0])));
  EXPECT_EQ(entry(ok("list_system_prompts"), "compact")["edited"], false);
}

TEST_F(PromptCommands, APartNamingAMissingBlockIsRefusedBeforeAnythingIsWritten) {
  for (const json& part : {json{{"block", "x"}}, json{{"block", "x"}, {"text", "Mine.\n"}}}) {
    const json parts = json::array({json{{"text", "Fine.\n"}}, part});
    EXPECT_EQ(refused("set_prompt_parts", {{"id", "compact"}, {"parts", parts}}), "There is no block \"x\".");
  }
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(PromptCommands, SaveFailuresAreSaidAsSaveFailures) {
  const std::string id = ok("create_system_prompt", {{"name", "Mine"}})["created"];
  const std::string before = read_file(folder() / (id + ".json"));
  EXPECT_EQ(refused("set_prompt_parts", {{"id", id}, {"parts", json::array({{{"text", "   "}}})}}),
            "Could not save the system prompt: A system prompt cannot be empty.");
  EXPECT_EQ(read_file(folder() / (id + ".json")), before);
  EXPECT_EQ(refused("set_prompt_parts", {{"id", "nope"}, {"parts", json::array({{{"text", "A"}}})}}),
            "Could not save the system prompt: There is no system prompt \"nope\".");
}

TEST_F(PromptCommands, EditingAPartOfACustomPromptShowsItEdited) {
  const std::string id = ok("create_system_prompt", {{"name", "Mine"}})["created"];
  json parts = ok("get_prompt_parts", {{"id", id}})["parts"];
  json sent = json::array();
  for (const json& part : parts)
    sent.push_back({{"block", part["block"]}, {"text", part["text"]}, {"edited", false}});
  sent[1]["text"] = "# How to respond\n\nBriefly.\n\n";
  sent.push_back({{"text", "My own words.\n"}, {"block", nullptr}});
  const json view = ok("set_prompt_parts", {{"id", id}, {"parts", sent}});
  ASSERT_EQ(view["parts"].size(), 8u);
  EXPECT_EQ(view["parts"][0]["edited"], false);
  EXPECT_EQ(
      view["parts"][1],
      (json{{"block", "how-to-respond"}, {"text", "# How to respond\n\nBriefly.\n\n"}, {"edited", true}}));
  EXPECT_EQ(view["parts"][7], (json{{"block", nullptr}, {"text", "My own words.\n"}, {"edited", false}}));
  // Unchanged blocks are kept by id only, edited ones with their text.
  const auto saved = nlohmann::json::parse(read_file(folder() / (id + ".json")));
  EXPECT_EQ(saved["parts"][0], (json{{"block", "intro"}}));
  EXPECT_EQ(saved["parts"][7], (json{{"text", "My own words.\n"}}));
}

TEST_F(PromptCommands, ThePartsArgumentRefusesAWrongShapeBeforeTheGuard) {
  const std::string prefix = "invalid args `parts` for command `set_prompt_parts`: ";
  const struct {
    json parts;
    std::string reason;
  } cases[] = {
      {json::object(), "invalid type: map, expected an array of prompt parts"},
      {json::array({"intro"}),
       "part 1: invalid type: string \"intro\", expected a prompt part {\"block\", \"text\"}"},
      {json::array({{{"text", "A"}}, {{"block", 3}}}),
       "part 2, `block`: invalid type: integer `3`, expected a string or null"},
      {json::array({{{"block", "intro"}, {"text", true}}}),
       "part 1, `text`: invalid type: boolean `true`, expected a string or null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refused("set_prompt_parts", {{"id", "compact"}, {"parts", c.parts}}), prefix + c.reason)
        << c.parts.dump();
    // Read before the guard: a wrong token still hears of the argument.
    const Answer answer = call_and_wait(dispatcher, "set_prompt_parts",
                                        json{{"token", "wrong"}, {"id", "compact"}, {"parts", c.parts}});
    EXPECT_EQ(answer.value, prefix + c.reason);
  }
  EXPECT_EQ(refused("set_prompt_parts", {{"id", "compact"}}),
            "invalid args `parts` for command `set_prompt_parts`: command set_prompt_parts missing required "
            "key parts");
  // Unknown keys are ignored; null reads as absent.
  const json view = ok("set_prompt_parts",
                       {{"id", "compact"},
                        {"parts", json::array({{{"text", "Only this.\n"}, {"block", nullptr}, {"x", 1}}})}});
  EXPECT_EQ(view["parts"], json::array({{{"block", nullptr}, {"text", "Only this.\n"}, {"edited", false}}}));
  EXPECT_EQ(call_and_wait(dispatcher, "get_prompt_parts", json{{"token", "wrong"}}).value, "unauthorized");
}

TEST_F(PromptCommands, ThePartsViewOfTheDefaultPrompt) {
  ASSERT_TRUE(state.store->add_folder("Docs", "/srv/docs"));
  for (const json& args : {json::object(), json{{"id", nullptr}}}) {
    const json view = ok("get_prompt_parts", args);
    EXPECT_EQ(keys_of(view), (std::vector<std::string>{"id", "name", "builtin", "default", "parts", "blocks",
                                                       "environment", "markers"}));
    EXPECT_EQ(view["id"], "compact");
    EXPECT_EQ(view["name"], core::prompts::find_builtin_recipe("compact")->name);
    EXPECT_EQ(view["builtin"], true);
    EXPECT_EQ(view["default"], true);
    EXPECT_EQ(view["parts"].size(), core::prompts::find_builtin_recipe("compact")->blocks.size());

    const json& block = view["blocks"][0];
    EXPECT_EQ(keys_of(block), (std::vector<std::string>{"id", "title", "level", "chars", "text", "used_by"}));
    EXPECT_EQ(block["id"], core::prompts::find_builtin_recipe("compact")->blocks[0]);

    const std::string environment = view["environment"];
    EXPECT_EQ(environment.rfind("# Environment\n- Operating system: linux\n", 0), 0u) << environment;
    EXPECT_NE(environment.find("  - Docs: /srv/docs\n"), std::string::npos) << environment;

    const json& markers = view["markers"];
    std::vector<std::string> names;
    for (const json& marker : markers) {
      names.push_back(marker["name"]);
      const bool per_request = marker["name"] == "window_count" || marker["name"] == "language" ||
                               marker["name"] == "theme" || marker["name"] == "tools";
      EXPECT_EQ(marker["value"].is_null(), per_request) << marker.dump();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"now", "date", "time", "weekday", "timezone", "window_count",
                                               "language", "theme", "model", "os", "shell", "home", "folders",
                                               "tools"}));
    EXPECT_EQ(markers[9]["value"], "linux");
    EXPECT_EQ(markers[10]["value"], "sh");
    // A new library has its own folders beside the one added here.
    std::string folders;
    for (const auto& f : state.store->folders()) folders += (folders.empty() ? "" : ", ") + f.name;
    EXPECT_EQ(markers[12]["value"], folders);
    EXPECT_NE(folders.find("Docs"), std::string::npos);
  }
  EXPECT_EQ(refused("get_prompt_parts", {{"id", "nope"}}), "There is no system prompt \"nope\".");
}

TEST_F(PromptCommands, ModelToolsAreStoredNormalised) {
  const json view = ok("set_model_tools", {{"off", {"render_ui", " run_command ", "run_command", ""}}});
  EXPECT_EQ(view.dump(),
            R"({"off":["run_command"],"always_on":"render_ui","unavailable":[],"review":false})");
  EXPECT_EQ(meta("model_tools_off"), R"(["run_command"])");

  // Turned back on, it stays on: the one-time default has been recorded.
  EXPECT_EQ(ok("set_model_tools", {{"off", json::array()}})["off"], json::array());
  EXPECT_EQ(ok("get_model_tools")["off"], json::array());
  EXPECT_EQ(meta("model_tools_off"), "[]");

  EXPECT_EQ(ok("set_model_tools_review", {{"review", true}})["review"], true);
  EXPECT_EQ(meta("model_tools_review"), "1");
  EXPECT_EQ(ok("set_model_tools_review", {{"review", false}})["review"], false);
  EXPECT_EQ(meta("model_tools_review"), "0");
}

TEST_F(PromptCommands, AFreshLibraryTurnsRunCommandOffOnce) {
  EXPECT_EQ(ok("get_model_tools")["off"], json::array({"run_command"}));
  EXPECT_EQ(meta("model_tools_off"), R"(["run_command"])");
  EXPECT_EQ(meta("model_tools_defaulted"), R"(["run_command"])");
}

TEST_F(PromptCommands, ThePromptModeAndThePartsReview) {
  const json automatic = ok("set_prompt_mode", {{"auto", true}});
  EXPECT_EQ(automatic["auto"], true);
  EXPECT_EQ(automatic["prompts"].size(), 6u);
  EXPECT_EQ(meta("prompt_mode"), "auto");
  EXPECT_EQ(ok("set_prompt_mode", {{"auto", false}})["auto"], false);
  EXPECT_EQ(meta("prompt_mode"), "manual");

  const struct {
    const char* stored;
    bool automatic;
  } modes[] = {{" auto ", true}, {"\nauto\t", true}, {"Auto", false}, {"automatic", false}, {"", false}};
  for (const auto& m : modes) {
    state.store->meta_set("prompt_mode", m.stored);
    EXPECT_EQ(ok("list_system_prompts")["auto"], m.automatic) << '"' << m.stored << '"';
  }

  EXPECT_EQ(ok("set_prompt_parts_review", {{"review", true}})["review_parts"], true);
  EXPECT_EQ(meta("prompt_parts_review"), "1");
  state.store->meta_set("prompt_parts_review", " 1");
  EXPECT_EQ(ok("list_system_prompts")["review_parts"], false);
}

// Commands a power user may not call, each with arguments it would refuse.
const std::vector<std::string> kAdminCommands{
    "create_system_prompt", "copy_system_prompt",     "rename_system_prompt",
    "delete_system_prompt", "set_prompt_mode",        "set_prompt_parts",
    "set_model_tools",      "set_model_tools_review", "set_prompt_parts_review"};

TEST_F(PromptCommands, OnlyAnAdministratorChangesThePrompts) {
  testing::sign_in(state, AccountRole::PowerUser);
  for (const auto& name : kAdminCommands) {
    // No token and no arguments: the role filter answers before either is read.
    EXPECT_EQ(call_and_wait(dispatcher, name, json::object()).value,
              "Only an administrator can change the model.")
        << name;
  }
  testing::sign_in(state, AccountRole::Guest);
  EXPECT_EQ(call_and_wait(dispatcher, "set_default_system_prompt", json::object()).value,
            "Your account cannot change apps.");
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(PromptCommands, ALibraryOnTheAccountServerKeepsTheSettingsThere) {
  testing::HttpDouble server;
  std::mutex lock;
  std::map<std::string, std::string> kept;
  server.on("POST /v1/rpc/meta_get", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string key = nlohmann::json::parse(req.body).at(0);
    std::lock_guard guard(lock);
    const auto it = kept.find(key);
    res.set_content(json{{"ok", it == kept.end() ? json(nullptr) : json(it->second)}}.dump(),
                    "application/json");
  });
  server.on("POST /v1/rpc/meta_set", [&](const httplib::Request& req, httplib::Response& res) {
    const auto args = nlohmann::json::parse(req.body);
    std::lock_guard guard(lock);
    kept[args.at(0)] = args.at(1);
    res.set_content(R"({"ok":null})", "application/json");
  });
  state.api = testing::client_of(server.url(), "sess");
  state.account.set(AuthUser{"u1", "a@example.org", "A", AccountRole::Administrator});

  EXPECT_EQ(ok("get_model_tools")["off"], json::array({"run_command"}));
  EXPECT_EQ(ok("set_model_tools", {{"off", {"export_pdf"}}})["off"], json::array({"export_pdf"}));
  EXPECT_EQ(ok("set_prompt_mode", {{"auto", true}})["auto"], true);
  std::lock_guard guard(lock);
  EXPECT_EQ(kept["model_tools_off"], R"(["export_pdf"])");
  EXPECT_EQ(kept["model_tools_defaulted"], R"(["run_command"])");
  EXPECT_EQ(kept["prompt_mode"], "auto");
  EXPECT_FALSE(meta("prompt_mode"));
}

}  // namespace
}  // namespace doskel::app::prompt_commands_test
