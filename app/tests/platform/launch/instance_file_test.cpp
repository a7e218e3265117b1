/*
 * Covers the small JSON file through which a running instance publishes its port and key. The
 * tests pin the exact text written, what the reader accepts, the form of the run key, and the
 * file's mode and removal.
 */
#include "app/platform/launch/instance_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>

#include "app/tests/support/scoped_env.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {
namespace fs = std::filesystem;

TEST(InstanceFile, IsCompactJsonWithPortFirst) {
  EXPECT_EQ(serialize_instance({40123, "0123456789abcdef0123456789abcdef"}),
            R"({"port":40123,"key":"0123456789abcdef0123456789abcdef"})");
  // Unknown fields, extra blanks and another field order are accepted, and 65535 is the highest
  // port that passes.
  const auto read = deserialize_instance(R"( {"pid": 7, "key":"k1", "port":65535 } )");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (Instance{65535, "k1"}));
}

TEST(InstanceFile, RefusesMissingDoubledOrWrongFields) {
  for (const char* text :
       {R"({"key":"k"})", R"({"port":1})", R"({"port":1,"key":"k","port":2})",
        R"({"port":1,"key":"k","key":"j"})", R"({"port":65536,"key":"k"})", R"({"port":-1,"key":"k"})",
        R"({"port":"1","key":"k"})", R"({"port":1.5,"key":"k"})", R"({"port":1,"key":7})", R"([1,"k"])", "",
        "{\"port\":1,\"key\":\"\xff\"}"}) {
    EXPECT_FALSE(deserialize_instance(text)) << text;
  }
}

TEST(InstanceFile, RunKeyIsAVersion4UuidInLowerHex) {
  const std::string& key = run_key();
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(key[12], '4');
  // In a version 4 UUID without dashes, digit 12 is the version and digit 16 holds the variant
  // bits 10xx, hence 8, 9, a or b.
  EXPECT_NE(std::string("89ab").find(key[16]), std::string::npos);
  // The key is made once per process: later calls return the same object.
  EXPECT_EQ(&run_key(), &key);
  EXPECT_EQ(made_run_key(), key);
}

TEST(InstanceFile, IsPrivateAndRemovedOnlyWhileItHoldsOurKey) {
  doskel::testing::TempDir dir;
  testing::ScopedEnv env;
  env.set("BRISEL_HOME", (dir / "data").string());
  const fs::path path = instance_file_path();
  EXPECT_EQ(path, dir / "data" / "instance.json");

  ASSERT_TRUE(write_instance_file(path, {5000, "ours"}));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_TRUE(write_instance_file(path, {5001, "newer"}));
  // A newer run has overwritten the file, so the older run's key no longer matches and the file
  // must stay.
  remove_instance_file_if_ours(path, "ours");
  EXPECT_TRUE(fs::exists(path));
  remove_instance_file_if_ours(path, "newer");
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace doskel::app
