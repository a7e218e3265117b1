// Settings files that are not settings at all: each start goes on with the
// defaults at once and keeps the thing aside, whatever it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "app/platform/settings/config.hpp"
#include "app/platform/settings/stale_temps.hpp"
#include "base/clock.hpp"
#include "core/toml/toml_shape.hpp"
#include "temp_dir.hpp"

namespace doskel::app::hostile_config_test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string dotted_key(int parts) {
  std::string key = "a";
  for (int i = 1; i < parts; ++i) key += ".a";
  return key;
}

TEST(HostileConfig, EachStartsWithTheDefaultsAndIsKeptAside) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"a key of 50,000 dotted parts",
       [](const fs::path& p) { write_text(p, dotted_key(50000) + " = 1\n"); }},
      {"a table header of 50,000 dotted parts",
       [](const fs::path& p) { write_text(p, "[" + dotted_key(50000) + "]\n"); }},
      {"arrays nested 50,000 deep",
       [](const fs::path& p) {
         write_text(p, "x = " + std::string(50000, '[') + std::string(50000, ']') + "\n");
       }},
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"a file of 50 MB",
       [](const fs::path& p) {
         write_text(p, "effort = \"low\"\n");
         fs::resize_file(p, 50 * 1024 * 1024);
       }},
  };
  set_test_clock(1700000000);
  for (const Case& c : cases) {
    doskel::testing::TempDir dir;
    const fs::path path = dir / "config.toml";
    c.make(path);
    auto loading = std::async(std::launch::async, [&path] { return load_config_from(path); });
    if (loading.wait_for(10s) != std::future_status::ready) {
      // Lets a read stuck on the pipe end, so the test itself does not hang.
      const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << c.what << ": the settings were not read in time";
      loading.wait();
      continue;
    }
    EXPECT_EQ(loading.get(), Config{}) << c.what;
    std::error_code error;
    EXPECT_FALSE(fs::exists(fs::symlink_status(path, error))) << c.what;
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "config.toml.unreadable-1700000000", error))) << c.what;
  }
  set_test_clock(std::nullopt);
}

TEST(HostileConfig, RealSettingsPassTheShapeCheck) {
  const std::vector<std::string> fine = {
      "effort = \"low\"\n[providers.\"custom:a.b.c\"]\nbase_url = \"http://1.2.3.4:8080/v1\"\n"
      "[providers.\"custom:a.b.c\".context_windows]\n\"gpt-4.1\" = 1048576\n",
      "# a comment with ........................................................................ dots\n",
      "x = \"\"\"\n" + std::string(500, '.') + "\n\"\"\"\ny = '''" + std::string(500, '.') + "'''\n",
      dotted_key(core::kMaxDotsPerLine + 1) + " = 1\n",
  };
  for (const std::string& text : fine) EXPECT_TRUE(core::check_toml_shape(text)) << text;
  EXPECT_FALSE(core::check_toml_shape(dotted_key(core::kMaxDotsPerLine + 2) + " = 1\n"));
  EXPECT_FALSE(core::check_toml_shape("x = " + std::string(core::kMaxNesting + 1, '{')));
}

TEST(StaleSaveTemps, OnlyOldLeftoversOfThatFileAreRemoved) {
  doskel::testing::TempDir dir;
  const fs::path path = dir / "config.toml";
  write_text(path, "effort = \"low\"\n");
  const auto age = [](const fs::path& p, std::time_t seconds) {
    const timespec times[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
  };
  for (const char* name : {".config.toml.aB3xYz", ".config.toml.000000", ".config.toml.fresh1",
                           ".config.toml.toolong1", ".other.toml.aB3xYz", "config.toml.unreadable-1"})
    write_text(dir / name, "x");
  for (const char* name : {".config.toml.aB3xYz", ".config.toml.000000", ".config.toml.toolong1",
                           ".other.toml.aB3xYz", "config.toml.unreadable-1"})
    age(dir / name, 3600);
  fs::create_directory(dir / ".config.toml.folder");
  age(dir / ".config.toml.folder", 3600);

  EXPECT_EQ(remove_stale_save_temps(path), 2);
  EXPECT_FALSE(fs::exists(dir / ".config.toml.aB3xYz"));
  EXPECT_FALSE(fs::exists(dir / ".config.toml.000000"));
  for (const char* kept : {"config.toml", ".config.toml.fresh1", ".config.toml.toolong1",
                           ".other.toml.aB3xYz", "config.toml.unreadable-1", ".config.toml.folder"})
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
}

}  // namespace
}  // namespace doskel::app::hostile_config_test
