#include "app/platform/settings/config.hpp"
#include "app/platform/settings/person_notices.hpp"

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/clock.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {
namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

Config every_key_changed() {
  Config config;
  config.provider = "custom:my \"lab\"";
  config.own_login = true;
  config.own_login_any_role = true;
  config.effort = "xhigh";
  config.multitask = false;
  config.auto_fix = false;
  config.coach = false;
  config.coach_ask = true;
  config.coach_clarifier = true;
  config.stub_app_images = true;
  config.error_reports = false;
  config.window_columns = 9;
  config.inbox_check_minutes = 4294967295u;
  config.web_image_kb = 0;
  config.language = "de";
  config.soundfont = "GeneralUser GS";
  config.speech_model = "base.en";
  config.voice_model = "kokoro/af_heart";
  ProviderSettings custom;
  custom.name = "Lab \\ model\n\tline";
  custom.base_url = "http://127.0.0.1:8080/v1";
  custom.model = "llama-3";
  custom.max_steps = 0;
  custom.context_windows = {{"llama-3", 8192}, {"qwen/2.5 \"big\"", 131072}};
  config.providers["custom:my \"lab\""] = custom;
  config.providers["anthropic"] = ProviderSettings{};
  config.providers["anthropic"].model = "claude-sonnet";
  config.clarifier = ClarifierSettings{"Mine", "https://clarify.example/v1", "small-1"};
  config.storage = Storage{StorageMode::local, "https://library.example"};
  return config;
}

TEST(ConfigFile, MissingFileGivesTheDefaults) {
  doskel::testing::TempDir dir;
  const Config config = load_config_from(dir / "config.toml");
  EXPECT_EQ(config, Config{});
  EXPECT_EQ(config.effort, "high");
  EXPECT_EQ(default_effort(), "high");
  EXPECT_TRUE(config.multitask && config.auto_fix && config.coach && config.error_reports);
  EXPECT_FALSE(config.own_login || config.own_login_any_role || config.coach_ask || config.coach_clarifier ||
               config.stub_app_images);
  EXPECT_EQ(config.window_columns, 4u);
  EXPECT_EQ(config.inbox_check_minutes, 10u);
  EXPECT_EQ(config.web_image_kb, 75u);
  EXPECT_FALSE(config.provider || config.language || config.clarifier || config.storage);
  EXPECT_TRUE(config.providers.empty());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ConfigFile, SaveThenLoadGivesAnEqualConfig) {
  doskel::testing::TempDir dir;
  const fs::path path = dir / "nested" / "config.toml";
  for (const Config& config : {Config{}, every_key_changed()}) {
    ASSERT_TRUE(save_config_to(config, path));
    EXPECT_EQ(load_config_from(path), config) << read_text(path);
  }
}

TEST(ConfigFile, WritesKeysInTheirOrderAndLeavesOutWhatIsAbsentOrFalse) {
  const std::string defaults = *config_to_toml(Config{});
  for (const char* absent :
       {"own_login", "provider =", "language", "[clarifier]", "[storage]", "context_windows"}) {
    EXPECT_EQ(defaults.find(absent), std::string::npos) << absent;
  }
  EXPECT_NE(defaults.find("[providers]"), std::string::npos);

  const std::string full = *config_to_toml(every_key_changed());
  std::size_t last = 0;
  bool first = true;
  for (const char* key :
       {"provider =",    "own_login =",    "own_login_any_role",  "effort",          "multitask",
        "auto_fix",      "coach =",        "coach_ask",           "coach_clarifier", "stub_app_images",
        "error_reports", "window_columns", "inbox_check_minutes", "web_image_kb",    "language",
        "soundfont",     "speech_model",   "voice_model",         "[providers]",     "[clarifier]",
        "[storage]"}) {
    const std::size_t at = full.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_TRUE(first || at > last) << key;
    first = false;
    last = at;
  }
}

TEST(ConfigFile, OneBadValueGivesAllDefaultsAndKeepsTheFileAside) {
  const std::string good = "effort = \"low\"\nmultitask = false\n";
  const std::vector<std::string> bad = {
      good + "window_columns = -1\n",
      good + "inbox_check_minutes = 4294967296\n",
      good + "multitask = \"yes\"\n",
      good + "[storage]\nmode = \"web\"\n",
      good + "[clarifier]\nname = \"a\"\nendpoint = \"https://c\"\n",
      good + "[providers.openai]\nmax_steps = -3\n",
      good + "[providers]\nopenai = 5\n",
      good + "effort = \n",
      good + "language = \"\xff\xfe\"\n",
  };
  set_test_clock(1700000000);
  for (const std::string& text : bad) {
    doskel::testing::TempDir dir;
    const fs::path path = dir / "config.toml";
    write_text(path, text);
    EXPECT_EQ(load_config_from(path), Config{}) << text;
    EXPECT_FALSE(fs::exists(path)) << text;
    const fs::path aside = dir / "config.toml.unreadable-1700000000";
    ASSERT_TRUE(fs::exists(aside)) << text;
    EXPECT_EQ(read_text(aside), text);
  }
  set_test_clock(std::nullopt);
}

TEST(ConfigFile, UnknownKeysAreIgnoredAndZeroStepsIsKept) {
  doskel::testing::TempDir dir;
  const fs::path path = dir / "config.toml";
  write_text(
      path,
      "future_key = [1, 2]\neffort = \"max\"\n[providers.openrouter]\nmax_steps = 0\nnew_thing = true\n"
      "[storage]\napi_url = \"https://lib.example\"\nregion = \"eu\"\n");
  const Config config = load_config_from(path);
  EXPECT_EQ(config.effort, "max");
  EXPECT_EQ(config.providers.at("openrouter").max_steps, std::optional<std::uint64_t>(0));
  ASSERT_TRUE(config.storage);
  EXPECT_EQ(config.storage->mode, StorageMode::api);
  EXPECT_EQ(config.storage->api_url, "https://lib.example");
  EXPECT_TRUE(fs::exists(path));
}

TEST(ConfigFile, SaveFailureNamesTheCause) {
  doskel::testing::TempDir dir;
  write_text(dir / "blocker", "a file where a folder should be");
  const auto saved = save_config_to(Config{}, dir / "blocker" / "config.toml");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message.starts_with("Could not save settings: ")) << saved.error().message;
}

// The person hears of the reset in the window, with the name of the file
// that still holds what they had.
TEST(ConfigFile, AnUnreadableFileIsNamedToThePerson) {
  (void)take_person_notices();
  set_test_clock(1700000000);
  doskel::testing::TempDir dir;
  const fs::path path = dir / "config.toml";
  write_text(path, "effort = \n");
  EXPECT_EQ(load_config_from(path), Config{});
  set_test_clock(std::nullopt);
  const nlohmann::json notices = take_person_notices();
  ASSERT_EQ(notices.size(), 1u) << notices.dump();
  EXPECT_EQ(notices[0]["key"], "notice.settings_reset");
  EXPECT_EQ(notices[0]["args"]["file"], (dir / "config.toml.unreadable-1700000000").string());
  // A missing file is no news.
  EXPECT_EQ(load_config_from(dir / "absent.toml"), Config{});
  EXPECT_TRUE(take_person_notices().empty());
}

}  // namespace
}  // namespace doskel::app
