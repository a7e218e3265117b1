#include "app/platform/settings/library_place.hpp"

#include <gtest/gtest.h>

#include "app/platform/settings/build_settings.hpp"

namespace doskel::app {
namespace {

TEST(LibraryPlace, FlagsThenStorageTableThenTheAccountServer) {
  const std::string fallback(kDefaultServerAddress);
  struct Case {
    std::vector<std::string> args;
    const char* toml;
    StorageMode mode;
    std::string server;
  };
  const std::vector<Case> cases = {
      {{}, "", StorageMode::api, fallback},
      {{}, "[storage]\n", StorageMode::api, fallback},
      {{}, "[storage]\napi_url = \"https://lib.example/\"\n", StorageMode::api, "https://lib.example/"},
      {{}, "[storage]\napi_url = \" \\t \"\n", StorageMode::api, fallback},
      {{}, "[storage]\napi_url = \" https://x \"\n", StorageMode::api, " https://x "},
      {{}, "[storage]\nmode = \"local\"\n", StorageMode::local, fallback},
      {{"--host-api"}, "[storage]\nmode = \"local\"\n", StorageMode::api, fallback},
      {{"--host-api", "--host-local"}, "", StorageMode::local, fallback},
      {{"--host-local", "--host-api"}, "[storage]\nmode = \"api\"\n", StorageMode::local, fallback},
      {{"--host-localx", "--app=3"}, "[storage]\nmode = \"local\"\n", StorageMode::local, fallback},
  };
  for (const Case& c : cases) {
    const auto config = config_from_toml(c.toml);
    ASSERT_TRUE(config) << c.toml;
    const LibraryPlace place = choose_library_place(host_mode_flag(c.args), *config);
    EXPECT_EQ(place.mode, c.mode) << c.toml;
    EXPECT_EQ(place.server_address, c.server) << c.toml;
  }
  EXPECT_EQ(storage_choice(Config{}).mode, StorageMode::api);
  EXPECT_EQ(storage_choice(Config{}).api_url, std::nullopt);
}

TEST(LibraryPlace, TheWebAccountsServerIsTheOneTheSettingsNameInEitherMode) {
  const std::string fallback(kDefaultServerAddress);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"", fallback},
      {"[storage]\nmode = \"local\"\napi_url = \"http://127.0.0.1:9/\"\n", "http://127.0.0.1:9/"},
      {"[storage]\nmode = \"api\"\napi_url = \"https://lib.example\"\n", "https://lib.example"},
      {"[storage]\nmode = \"local\"\napi_url = \"  \"\n", fallback},
  };
  for (const auto& [toml, web] : cases) {
    const auto config = config_from_toml(toml);
    ASSERT_TRUE(config) << toml;
    EXPECT_EQ(choose_library_place(std::nullopt, *config).web_server_address, web) << toml;
  }
}

}  // namespace
}  // namespace doskel::app
