#include <gtest/gtest.h>

#include <map>

#include "core/widget/content_stamp.hpp"
#include "core/widget/page_head.hpp"
#include "core/widget/reveal_script.hpp"

namespace doskel::core {
namespace {

TEST(InsertPageHead, Table) {
  struct Case {
    const char* html;
    const char* served;
  };
  const Case cases[] = {
      {"<p>hi</p>", "<!doctype html><html><head>H</head><body><p>hi</p></body></html>"},
      {"  <!DOCTYPE html><HTML><HEAD><title>t</title></HEAD><body></body></HTML>",
       "  <!DOCTYPE html><HTML><HEAD>H<title>t</title></HEAD><body></body></HTML>"},
      {"<html><body><header>x</header></body></html>",
       "<!doctype html><html><head>H</head><body><header>x</header></body></html>"},
      {"<html lang=en><head\n id=h><meta></head></html>",
       "<!doctype html><html lang=en><head\n id=h>H<meta></head></html>"},
      {"<header>only</header>",
       "<!doctype html><html><head>H</head><body><header>only</header></body></html>"},
      {"<!-- <head> --><html><head></head></html>",
       "<!doctype html><!-- <head>H --><html><head></head></html>"},
      {"<head", "<!doctype html><html><head>H</head><body><head</body></html>"},
  };
  for (const Case& c : cases) EXPECT_EQ(insert_page_head(c.html, "H"), c.served) << c.html;
}

TEST(BuildPageHead, LinksTheKitInOrderBeforeTheRevealScriptAndTheOpenUiTag) {
  const PageHeadParts parts = page_head_parts("TB", "BR", "HE", "openui bundle");
  EXPECT_EQ(parts.kit_styles, content_version_stamp("TB"));
  EXPECT_EQ(parts.openui, content_version_stamp("openui bundle"));
  const std::string plain = build_page_head("<head></head>", "<script>R</script>", parts);
  EXPECT_EQ(plain,
            "<!doctype html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
            "content=\"width=device-width,initial-scale=1\"><link rel=\"stylesheet\" crossorigin "
            "href=\"widget://kit.localhost/_kit.css?v=" +
                parts.kit_styles +
                "\"><script crossorigin src=\"widget://kit.localhost/_bridge.js?v=" + parts.bridge +
                "\"></script><script crossorigin src=\"widget://kit.localhost/_helper.js?v=" + parts.helper +
                "\"></script><script>R</script></head>");
  const std::string openui =
      build_page_head(R"(<head></head><script type="text/openui" id="openui-src">x</script>)", "", parts);
  EXPECT_NE(openui.find("<script src=\"/_openui.js?v=" + content_version_stamp("openui bundle") +
                        "\"></script></head>"),
            std::string::npos);
  EXPECT_EQ(plain.find("_openui.js"), std::string::npos);
  EXPECT_FALSE(is_openui_page(R"(<script type='text/openui' id="openui-src">)"));
}

TEST(ContentVersionStamp, SipHashOneThreeWithZeroKeys) {
  EXPECT_EQ(content_version_stamp(""), "30406ea523c53def");
  EXPECT_EQ(content_version_stamp("a"), "719b50b9a4f0e9f3");
  EXPECT_EQ(content_version_stamp("hello world"), "7161eb5598bec7cf");
  EXPECT_EQ(content_version_stamp("0123456789abcdef0"), "6f803d4bc16b0714");
}

class MapLookup : public PlaceholderLookup {
 public:
  std::map<std::string, std::string, std::less<>> values;
  bool exists = true;
  bool opens = true;
  bool saves = true;
  int lookups = 0;
  bool available() override { return exists; }
  Result<void> open() override {
    if (!opens) return fail("locked");
    return {};
  }
  std::optional<std::string> lookup(std::string_view p) override {
    ++lookups;
    const auto found = values.find(p);
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  Result<void> save_pending() override {
    if (!saves) return fail("disk full");
    return {};
  }
};

TEST(BuildRevealScript, OneEntryPerPlaceholderAndScriptEndsEscaped) {
  MapLookup store;
  store.values = {{"[name-0123abcd]", "Ann </script>"}, {"[mail-89abcdef01234567]", "a@b"}};
  const std::string page = "[name-0123abcd] [mail-89abcdef01234567] [name-0123abcd] [unknown-00000000]";
  EXPECT_EQ(build_reveal_script(page, &store, "BODY"),
            "<script>window.__qemoReveal={\"[mail-89abcdef01234567]\":\"a@b\",\"[name-0123abcd]\":\"Ann "
            "<\\/script>\"};</script><script>BODY</script>");
  EXPECT_EQ(store.lookups, 3);
  store.saves = false;  // only a diagnostic
  EXPECT_TRUE(build_reveal_script(page, &store, "BODY"));
}

TEST(BuildRevealScript, NothingWithoutPlaceholdersStoreOrKnownValues) {
  MapLookup store;
  store.values = {{"[name-0123abcd]", "Ann"}};
  EXPECT_FALSE(build_reveal_script("no placeholders [x-0123abcd] [name-0123]", &store, "B"));
  EXPECT_FALSE(build_reveal_script("[name-0123abcd]", nullptr, "B"));
  EXPECT_FALSE(build_reveal_script("[name-ffffffff]", &store, "B"));
  store.opens = false;
  EXPECT_FALSE(build_reveal_script("[name-0123abcd]", &store, "B"));
  store.opens = true;
  store.exists = false;
  EXPECT_FALSE(build_reveal_script("[name-0123abcd]", &store, "B"));
}

}  // namespace
}  // namespace doskel::core
