#include "core/widget/widget_route.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "core/soundfont/builtin_soundfont.hpp"

namespace doskel::core {
namespace {

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(RouteWidgetRequest, Table) {
  const std::string host = std::string(kId) + ".localhost";
  struct Case {
    std::string path, host;
    WidgetTarget target;
    std::string name;
  };
  const Case cases[] = {
      {std::string("/") + kId, host, WidgetTarget::Page, kId},
      {std::string("/") + kId, "other.localhost", WidgetTarget::NotFound, ""},
      {std::string("/") + kId, "localhost", WidgetTarget::NotFound, ""},
      {std::string("/") + kId, "", WidgetTarget::NotFound, ""},
      {std::string("/") + kId + "/x", host, WidgetTarget::NotFound, ""},
      {"//_synth.js", "anything", WidgetTarget::Script, "_synth.js"},
      {"/_openui.js", "", WidgetTarget::Script, "_openui.js"},
      // The kit's files only on the kit host, which answers nothing else.
      {"/_bridge.js", "kit.localhost", WidgetTarget::Kit, "_bridge.js"},
      {"/_helper.js", "kit.localhost", WidgetTarget::Kit, "_helper.js"},
      {"//%5Fkit.css", "kit.localhost", WidgetTarget::Kit, "_kit.css"},
      {"/_kit.js", "kit.localhost", WidgetTarget::NotFound, ""},
      {"/_synth.js", "kit.localhost", WidgetTarget::NotFound, ""},
      {"/_soundfont/super-small", "kit.localhost", WidgetTarget::NotFound, ""},
      {"/kit", "kit.localhost", WidgetTarget::NotFound, ""},
      {"/_bridge.js", host, WidgetTarget::NotFound, ""},
      {"/_kit.css", "", WidgetTarget::NotFound, ""},
      {"/_helper.js", "KIT.localhost", WidgetTarget::NotFound, ""},
      {"/%5Fsynth_worklet.js", "x", WidgetTarget::Script, "_synth_worklet.js"},
      {"/_soundfont/super-small", "x", WidgetTarget::SoundFont, "super-small"},
      {"/_soundfont/a%20b", "x", WidgetTarget::SoundFont, "a%20b"},
      {"", "", WidgetTarget::NotFound, ""},
      // A saved app's origin serves a page by id (the registry decides
      // whether the page is that app's) and the storage hand-over document.
      {std::string("/") + kId, "app-12.localhost", WidgetTarget::Page, kId},
      {"/_storage", "app-12.localhost", WidgetTarget::StorageImport, "_storage"},
      {"/_storage", "app-012.localhost", WidgetTarget::NotFound, ""},
      {"/_storage", "app-.localhost", WidgetTarget::NotFound, ""},
      {"/_storage", "app-1x.localhost", WidgetTarget::NotFound, ""},
      {"/_storage", host, WidgetTarget::NotFound, ""},
  };
  for (const Case& c : cases) {
    const WidgetRoute route = route_widget_request(c.path, c.host);
    EXPECT_EQ(route.target, c.target) << c.path << " on " << c.host;
    EXPECT_EQ(route.name, c.name) << c.path;
  }
}

TEST(SoundFontNames, Rule) {
  EXPECT_TRUE(is_valid_soundfont_name("super-small"));
  EXPECT_TRUE(is_valid_soundfont_name(std::string(64, 'a')));
  for (const std::string& bad :
       std::vector<std::string>{"", "Super-Small", std::string(65, 'a'), "a.b", "../x", "a%20b"})
    EXPECT_FALSE(is_valid_soundfont_name(bad)) << bad;
}

TEST(WidgetPagePolicy, HostEverywhereAndNoFinalSemicolon) {
  const std::string policy = widget_page_policy("abc.localhost");
  EXPECT_TRUE(policy.starts_with(
      "default-src 'none'; script-src 'unsafe-inline' 'unsafe-eval' blob: 'self' widget: "));
  // The kit host for styles (scripts have the whole scheme), nowhere else.
  EXPECT_NE(policy.find("; style-src 'unsafe-inline' 'self' widget://kit.localhost "), std::string::npos);
  EXPECT_EQ(policy.find("kit.localhost"), policy.rfind("kit.localhost"));
  EXPECT_NE(
      policy.find("; connect-src widget://abc.localhost/_soundfont/ http://widget.abc.localhost/_soundfont/ "
                  "https://widget.abc.localhost/_soundfont/; form-action 'none'; base-uri 'none'"),
      std::string::npos);
  EXPECT_TRUE(policy.ends_with("base-uri 'none'"));
  EXPECT_NE(policy.find("; img-src data: blob:; media-src data: blob:; worker-src blob:;"),
            std::string::npos);
}

TEST(BuiltinSoundFont, IsASoundFontRiffFile) {
  const std::string_view font = builtin_soundfont();
  ASSERT_EQ(font.size(), 15432u);
  EXPECT_EQ(font.substr(0, 4), "RIFF");
  EXPECT_EQ(font.substr(8, 4), "sfbk");
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(font[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(font[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(font[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(font[at + 3])) << 24;
  };
  EXPECT_EQ(u32(4), font.size() - 8);
  // The three lists in order, each as long as it says.
  std::size_t at = 12;
  for (const char* type : {"INFO", "sdta", "pdta"}) {
    ASSERT_EQ(font.substr(at, 4), "LIST");
    EXPECT_EQ(font.substr(at + 8, 4), type);
    at += 8 + u32(at + 4);
  }
  EXPECT_EQ(at, font.size());
}

TEST(BuiltinSoundFont, HasEveryGeneralMidiProgramAndADrumKit) {
  const std::string_view font = builtin_soundfont();
  const auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(font[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(font[at + 1])) << 8;
  };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  const std::size_t phdr = font.find("phdr");
  ASSERT_NE(phdr, std::string_view::npos);
  const std::size_t records = u32(phdr + 4) / 38;
  std::set<std::pair<unsigned, unsigned>> presets;  // (bank, program), the last record ("EOP") left out
  for (std::size_t i = 0; i + 1 < records; ++i) {
    const std::size_t at = phdr + 8 + i * 38;
    EXPECT_NE(font.substr(at, 20).find('\0'), std::string_view::npos) << "a name keeps its terminator";
    presets.emplace(u16(at + 22), u16(at + 20));
  }
  EXPECT_EQ(font.substr(phdr + 8 + (records - 1) * 38, 3), "EOP");
  for (unsigned program = 0; program < 128; ++program) EXPECT_TRUE(presets.contains({0, program})) << program;
  EXPECT_TRUE(presets.contains({128, 0}));
  EXPECT_EQ(presets.size(), 129u);
}

}  // namespace
}  // namespace doskel::core
