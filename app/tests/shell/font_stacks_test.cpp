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

const std::set<std::string, std::less<>> kLacking = {"Segoe UI", "Roboto", "SF Mono",
                                                     "Menlo",    "Only",   "system-ui"};

std::string served(std::string_view css) {
  return served_font_stacks(css, [](std::string_view family) -> std::string {
    if (family == "Arial") return "Helvetica";
    return kLacking.contains(family) ? "" : std::string(family);
  });
}

TEST(FontStacks, OnlyMissingFamiliesLeaveTheStacks) {
  struct Case {
    const char* css;
    const char* expected;
  };
  const Case cases[] = {
      // The variables and the property, quoted and unquoted names.
      {R"(:root{--font: system-ui, -apple-system, "Segoe UI", Roboto, Cantarell, sans-serif;})",
       R"(:root{--font: -apple-system, Cantarell, sans-serif;})"},
      // A family found only under the other name the engine tries is
      // served under that name.
      {"p{font-family:Segoe UI,Arial,sans-serif}", "p{font-family:\"Helvetica\", sans-serif}"},
      {"pre{--mono: ui-monospace, \"SF Mono\", Menlo, monospace; color: red}",
       "pre{--mono: ui-monospace, monospace; color: red}"},
      // Nothing dropped: the text stays exactly as it was.
      {"p{font-family: Cantarell ,  sans-serif ;}", "p{font-family: Cantarell ,  sans-serif ;}"},
      // A stack that would lose every family keeps them all.
      {"p{font-family: Only}", "p{font-family: Only}"},
      // var(), generic families, other engine keywords and important values
      // are never touched.
      {"p{font-family: var(--font, Roboto)}", "p{font-family: var(--font, Roboto)}"},
      {"p{font-family: Roboto, ui-monospace, -webkit-body, monospace}",
       "p{font-family: ui-monospace, -webkit-body, monospace}"},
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
  EXPECT_EQ(served_font_family("Doskel No Such Family 7f3a"), "");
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
  EXPECT_EQ(served_font_family(installed), installed);
  // The engine looks for Arial under Helvetica too, and the other way round:
  // where either is found, neither is dropped.
  if (!served_font_family("Helvetica").empty()) EXPECT_NE(served_font_family("Arial"), "");
  if (!served_font_family("Arial").empty()) EXPECT_NE(served_font_family("Helvetica"), "");
}

}  // namespace
}  // namespace doskel::app
