// The app icon from a PNG, and the `app_shortcut_create` command that makes
// it, over real files in a data directory of the test's own.
#include "app/desktop/windows/app_icon.hpp"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <filesystem>

#include "app/tests/support/command_fixture.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "app/commands/app_shortcut_commands.hpp"
#include "app/state/task_session.hpp"
#include "app/desktop/widgets/desktop_widgets.hpp"
#include "app/desktop/windows/app_shortcut.hpp"
#include "app/desktop/windows/ico_file.hpp"
#include "base/files/atomic_file.hpp"
#include "base/text/base64.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;

std::string rgb_png(int width, int height) {
  VipsImage *black = nullptr, *lit = nullptr;
  EXPECT_EQ(vips_black(&black, width, height, "bands", 3, nullptr), 0);
  EXPECT_EQ(vips_linear1(black, &lit, 1.0, 90.0, "uchar", TRUE, nullptr), 0);
  lit->Type = VIPS_INTERPRETATION_sRGB;
  void* buffer = nullptr;
  std::size_t length = 0;
  EXPECT_EQ(vips_pngsave_buffer(lit, &buffer, &length, nullptr), 0) << vips_error_buffer();
  std::string out(static_cast<const char*>(buffer), length);
  g_free(buffer);
  g_object_unref(lit);
  g_object_unref(black);
  return out;
}

struct Decoded {
  int width = 0, height = 0, bands = 0;
  VipsBandFormat format = VIPS_FORMAT_NOTSET;
};

Decoded decode_png(const std::string& png) {
  VipsImage* image = nullptr;
  EXPECT_EQ(vips_pngload_buffer(const_cast<char*>(png.data()), png.size(), &image, nullptr), 0);
  if (!image) return {};
  Decoded out{image->Xsize, image->Ysize, image->Bands, image->BandFmt};
  g_object_unref(image);
  return out;
}

// Six square 8-bit RGBA PNG pictures, 16 to 256, in that order.
void expect_icon(const fs::path& path) {
  const auto bytes = read_whole_file(path);
  ASSERT_TRUE(bytes && *bytes);
  const auto pictures = read_ico(**bytes);
  ASSERT_TRUE(pictures) << pictures.error().message;
  ASSERT_EQ(pictures->size(), 6u);
  const std::uint32_t sides[] = {16, 24, 32, 48, 64, 256};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ((*pictures)[i].width, sides[i]);
    EXPECT_EQ((*pictures)[i].height, sides[i]);
    const Decoded d = decode_png((*pictures)[i].png);
    EXPECT_EQ(d.width, int(sides[i]));
    EXPECT_EQ(d.height, int(sides[i]));
    EXPECT_EQ(d.bands, 4);
    EXPECT_EQ(d.format, VIPS_FORMAT_UCHAR);
  }
}

TEST(AppIcon, AWidePictureBecomesSixSquarePictures) {
  doskel::testing::TempDir dir;
  const fs::path target = dir.path() / "apps" / "7.ico";
  const auto written = write_app_icon(rgb_png(1000, 500), target);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, target);
  expect_icon(target);
}

TEST(AppIcon, WhatIsNoPngOrTooLargeWritesNothing) {
  doskel::testing::TempDir dir;
  const fs::path target = dir.path() / "apps" / "7.ico";
  // A PNG header that claims 5000 × 10 pixels, with nothing behind it: it
  // is refused from the header alone.
  std::string huge("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x13\x88\0\0\0\x0a\x08\x06\0\0\0", 29);
  struct Case {
    std::string bytes;
    std::string starts;
  } cases[] = {
      {"GIF89a not a png at all", "The icon is not a picture: "},
      {rgb_png(32, 32).substr(0, 40), "The icon is not a picture: "},
      {huge, "The icon is too large: 5000 \u00d7 10 pixels; at most 4096 \u00d7 4096."},
  };
  for (const auto& c : cases) {
    const auto written = write_app_icon(c.bytes, target);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().message.starts_with(c.starts)) << written.error().message;
    EXPECT_GT(written.error().message.size(), std::string("The icon is not a picture: ").size());
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST(IcoFile, ReadingRefusesWhatTheWriterCouldNotHaveMade) {
  const std::string png = rgb_png(16, 16);
  const std::vector<IcoPicture> pictures{{16, 16, png}, {256, 256, png}};
  const auto ico = build_ico(pictures);
  ASSERT_TRUE(ico);
  const auto back = read_ico(*ico);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[1].width, 256u);  // stored as 0
  EXPECT_EQ((*back)[1].png, png);
  for (const std::string& bad :
       {ico->substr(0, ico->size() - 1), std::string("\0\0\2\0\1\0", 6), ico->substr(0, 6 + 16 + 10)})
    EXPECT_FALSE(read_ico(bad));
  EXPECT_FALSE(build_ico(std::vector<IcoPicture>{{257, 16, png}}));
}

// A crafted icon: thousands of entries that all name the same large PNG
// would be copied once per entry.
TEST(IcoFile, ReadingRefusesMoreEntriesThanItHoldsBytesFor) {
  const std::string png = rgb_png(256, 256);
  auto ico = build_ico(std::vector<IcoPicture>{{256, 256, png}});
  ASSERT_TRUE(ico);
  std::string crafted = std::string("\0\0\1\0", 4) + std::string("\xB8\x0B", 2);  // 3000 entries
  const std::uint32_t offset = 6 + 16 * 3000;
  for (int i = 0; i < 3000; ++i) {
    std::string entry = ico->substr(6, 16);
    for (int k = 0; k < 4; ++k) entry[12 + k] = char(offset >> (8 * k) & 0xFF);
    crafted += entry;
  }
  crafted += png;
  EXPECT_EQ(read_ico(crafted).error().message, "the icon holds too many pictures");

  // Few entries, each naming the same bytes.
  std::string shared = std::string("\0\0\1\0\2\0", 6);
  for (int i = 0; i < 2; ++i) {
    std::string entry = ico->substr(6, 16);
    for (int k = 0; k < 4; ++k) entry[12 + k] = char((6 + 32) >> (8 * k) & 0xFF);
    shared += entry;
  }
  shared += png;
  EXPECT_EQ(read_ico(shared).error().message, "the icon's pictures overlap");

  std::vector<IcoPicture> many(kMaxIcoPictures, IcoPicture{16, 16, rgb_png(16, 16)});
  EXPECT_TRUE(read_ico(*build_ico(many)));
  many.push_back(many.front());
  EXPECT_FALSE(read_ico(*build_ico(many)));
}

TEST(ShortcutName, AsTheFileSystemsAllowIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"  My <best>: app?.. ", "My best app"},
      {"a\tb\x01"
       "c|d\"e",
       "a b c d e"},
      {"...", "Doskel app"},
      {"", "Doskel app"},
      {std::string(90, 'x'), std::string(80, 'x')},
      {"a . .", "a ."},
  };
  for (const auto& [typed, name] : cases) EXPECT_EQ(shortcut_name(typed), name) << typed;
}

class ShortcutCommand : public testing::CommandFixture {
 protected:
  ShortcutCommand() {
    env.set("BRISEL_HOME", home.path().string());
    env.set("XDG_DATA_HOME", (home / "share").string());
    register_app_shortcut_command(dispatcher);
  }
  testing::Answer shortcut(const std::string& icon, bool start_menu, bool desktop) {
    return call("app_shortcut_create", with_token({{"task", 1},
                                                   {"name", "Plant log"},
                                                   {"icon", icon},
                                                   {"startMenu", start_menu},
                                                   {"desktop", desktop}}));
  }
  void show_app(std::int64_t id) {
    task_session(state, 1)->conversation_state.lock()->current_app = {id, "T"};
  }

  doskel::testing::TempDir home;
  testing::ScopedEnv env;
};

TEST_F(ShortcutCommand, WritesTheIconThenSaysWhyNoShortcutWasMade) {
  EXPECT_EQ(shortcut(encode_base64(rgb_png(1000, 500)), false, false).value, "Open or build an app first.");
  show_app(42);
  const fs::path icon = home / "apps" / "42.ico";

  const auto no_picture = shortcut(encode_base64("not a png"), false, false);
  EXPECT_FALSE(no_picture.ok);
  EXPECT_TRUE(no_picture.value.get<std::string>().starts_with("The icon is not a picture: "));
  EXPECT_EQ(shortcut("%%%", false, false).value, "The icon is not a picture.");
  EXPECT_FALSE(fs::exists(icon));

  const auto nowhere = shortcut("  " + encode_base64(rgb_png(1000, 500)) + "\n", false, false);
  EXPECT_FALSE(nowhere.ok);
  EXPECT_EQ(nowhere.value, "Choose where to put the app.");
  expect_icon(icon);

  const auto somewhere = shortcut(encode_base64(rgb_png(64, 64)), true, false);
  EXPECT_EQ(somewhere.value, "Exporting as an app works on Windows for now.");
  EXPECT_FALSE(fs::exists(home / "share" / "applications"));
}

}  // namespace
}  // namespace doskel::app
