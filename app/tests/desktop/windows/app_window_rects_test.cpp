#include "app/desktop/windows/app_window_rects.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/files/atomic_file.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  const auto text = read_whole_file(path);
  return text && *text ? **text : std::string("(none)");
}

TEST(AppWindowRects, TheFileHasItsExactForm) {
  EXPECT_EQ(serialize_app_window_rects({}), "{}");
  const AppRects rects{{12, {-5, 40, 800, 600}}, {3, {0, 0, 420, 600}}};
  const std::string text = serialize_app_window_rects(rects);
  EXPECT_EQ(text,
            "{\n  \"3\": {\n    \"x\": 0,\n    \"y\": 0,\n    \"w\": 420,\n    \"h\": 600\n  },\n"
            "  \"12\": {\n    \"x\": -5,\n    \"y\": 40,\n    \"w\": 800,\n    \"h\": 600\n  }\n}");
  EXPECT_EQ(parse_app_window_rects(text), rects);
  // Members in any order, others ignored.
  EXPECT_EQ(parse_app_window_rects(R"({"7":{"h":2,"w":1,"y":-3,"x":4,"z":true}})"),
            (AppRects{{7, {4, -3, 1, 2}}}));
}

TEST(AppWindowRects, OneBadEntrySpoilsTheWholeFile) {
  for (const char* text :
       {"", "[]", "{\"7\":{\"x\":1,\"y\":2,\"w\":3}}", "{\"7\":{\"x\":1,\"y\":2,\"w\":-3,\"h\":4}}",
        "{\"7\":{\"x\":2147483648,\"y\":2,\"w\":3,\"h\":4}}", "{\"7\":{\"x\":1.5,\"y\":2,\"w\":3,\"h\":4}}",
        "{\"seven\":{\"x\":1,\"y\":2,\"w\":3,\"h\":4}}",
        "{\"7\":{\"x\":1,\"y\":2,\"w\":3,\"h\":4},\"8\":null}"})
    EXPECT_EQ(parse_app_window_rects(text), std::nullopt) << text;
}

// A write waits until the test lets it go, so the test decides when a burst
// of moves ends.
class HeldWrites {
 public:
  std::function<void()> wait() {
    return [this] {
      std::unique_lock hold(lock_);
      ++waiting_;
      changed_.notify_all();
      changed_.wait(hold, [this] { return released_ > 0; });
      --released_;
    };
  }
  void release_one() {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [this] { return waiting_ > 0; });
    --waiting_;
    ++released_;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int waiting_ = 0, released_ = 0;
};

TEST(AppWindowRects, ABurstOfMovesWritesOnceWithTheLastRectangle) {
  doskel::testing::TempDir dir;
  const fs::path file = dir.path() / "data" / "app-windows.json";
  // An unreadable file counts as empty and is replaced by the first write.
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "{not json";
  HeldWrites held;
  AppWindowRects rects(file, held.wait());
  EXPECT_EQ(rects.find(5), std::nullopt);

  EXPECT_TRUE(rects.remember(5, {10, 10, 400, 300}));
  for (int i = 1; i < 10; ++i) EXPECT_FALSE(rects.remember(5, {10 + i, 10, 400, 300}));
  EXPECT_EQ(read_text(file), "{not json");
  held.release_one();
  // The next move after the write began schedules a write of its own.
  while (!rects.remember(6, {0, 0, 1, 1})) {
  }
  held.release_one();
  // The writes have been let go; the last one to land holds both.
  const std::string expected =
      "{\n  \"5\": {\n    \"x\": 19,\n    \"y\": 10,\n    \"w\": 400,\n    \"h\": 300\n  },\n"
      "  \"6\": {\n    \"x\": 0,\n    \"y\": 0,\n    \"w\": 1,\n    \"h\": 1\n  }\n}";
  for (int i = 0; i < 500 && read_text(file) != expected; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_text(file), expected);
  EXPECT_EQ(rects.find(5), (WindowRect{19, 10, 400, 300}));

  // A later run reads what was written.
  AppWindowRects again(file);
  EXPECT_EQ(again.find(6), (WindowRect{0, 0, 1, 1}));
}

}  // namespace
}  // namespace doskel::app
