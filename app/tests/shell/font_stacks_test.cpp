// The sheets are served with only the families this machine lacks taken
// out of their font stacks: every other part of the text stays as written.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/shell/font_families.hpp"
#include "app/shell/font_stacks.hpp"

namespace doskel::app {
namespace {

const std::set<std::string, std::less<>> kLacking = {"Segoe UI", "Roboto", "SF Mono", "Menlo", "Only"};

std::string served(std::string_view css) {
  return drop_missing_font_families(css, [](std::string_view family) { return kLacking.contains(family); });
}

TEST(FontStacks, OnlyMissingFamiliesLeaveTheStacks) {
  struct Case {
    const char* css;
    const char* expected;
  };
  const Case cases[] = {
      // The variables and the property, quoted and unquoted names.
      {R"(:root{--font: system-ui, -apple-system, "Segoe UI", Roboto, Cantarell, sans-serif;})",
       R"(:root{--font: system-ui, -apple-system, Cantarell, sans-serif;})"},
      {"p{font-family:Segoe UI,Arial,sans-serif}", "p{font-family:Arial, sans-serif}"},
      {"pre{--mono: ui-monospace, \"SF Mono\", Menlo, monospace; color: red}",
       "pre{--mono: ui-monospace, monospace; color: red}"},
      // Nothing dropped: the text stays exactly as it was.
      {"p{font-family: Cantarell ,  sans-serif ;}", "p{font-family: Cantarell ,  sans-serif ;}"},
      // A stack that would lose every family keeps them all.
      {"p{font-family: Only}", "p{font-family: Only}"},
      // var(), keywords and important values are never touched.
      {"p{font-family: var(--font, Roboto)}", "p{font-family: var(--font, Roboto)}"},
      {"p{font-family: Roboto, inherit !important}", "p{font-family: Roboto, inherit !important}"},
      // Other properties, custom properties, comments and strings that
      // merely name a stack property stay.
      {"p{--fontish: Roboto; content: \"font-family: Roboto\"}",
       "p{--fontish: Roboto; content: \"font-family: Roboto\"}"},
      {"/* font-family: Roboto, serif */ p{}", "/* font-family: Roboto, serif */ p{}"},
      {"a:hover{color:red}p{font-family:Roboto,serif}", "a:hover{color:red}p{font-family:serif}"},
      // The last declaration of a sheet without its closing brace.
      {"p{font-family:Roboto, serif", "p{font-family:serif"},
  };
  for (const Case& c : cases) EXPECT_EQ(served(c.css), c.expected) << c.css;
}

TEST(FontStacks, FontconfigKeepsInstalledFamiliesAndDropsUnknownOnes) {
  EXPECT_TRUE(font_family_missing("Doskel No Such Family 7f3a"));
  // A family the machine has, as fontconfig lists it.
  FcPattern* any = FcPatternCreate();
  FcObjectSet* families = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, any, families);
  FcChar8* family = nullptr;
  const bool listed = fonts && fonts->nfont > 0 &&
                      FcPatternGetString(fonts->fonts[0], FC_FAMILY, 0, &family) == FcResultMatch;
  const std::string installed = listed ? reinterpret_cast<const char*>(family) : "";
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(families);
  FcPatternDestroy(any);
  if (installed.empty()) GTEST_SKIP() << "no font installed";
  EXPECT_FALSE(font_family_missing(installed)) << installed;
  // The engine looks for Arial under Helvetica too, and the other way round.
  if (!font_family_missing("Helvetica")) EXPECT_FALSE(font_family_missing("Arial"));
  if (!font_family_missing("Arial")) EXPECT_FALSE(font_family_missing("Helvetica"));
}

}  // namespace
}  // namespace doskel::app
