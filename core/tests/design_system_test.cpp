/*
 * Checks the rules for design system records: what validation refuses or cleans, how ids follow
 * from names, how a record is rendered as Markdown, and how copies get free names in a list. The
 * small builders produce records that pass, and each case then bends one field. The tests build on
 * each other's rules: built-in records must survive validation unchanged, and
 * `add_unique_design_system` is expected to validate, to avoid built-in names and to recognise
 * content it already holds. Exact strings are compared, so wording, order and limits are all fixed
 * here.
 */
#include "core/design/design_system.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/utf8.hpp"

namespace doskel::core::design {
namespace {

// The smallest record that passes: a name and one colour. Everything else is optional and is
// filled in by validation.
Json minimal(std::string name = "Mine") {
  return Json{{"name", name}, {"colors", Json::array({Json{{"name", "Ink"}, {"value", "#111111"}}})}};
}

// Each entry is valid by itself, so with 49 of them only the count can be the reason for a
// refusal.
Json colours(std::size_t n) {
  Json out = Json::array();
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(Json{{"name", "c" + std::to_string(i)}, {"value", "#abc"}});
  return out;
}

Json fonts(std::size_t n) {
  Json out = Json::array();
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(Json{{"role", "r" + std::to_string(i)}, {"family", "Inter"}});
  return out;
}

std::string message_of(const Json& spec) {
  auto result = validate_design_system(spec);
  return result ? std::string("ok") : result.error().message;
}

TEST(DesignSystemValidation, RefusesWithTheFirstProblemAndAcceptsTheLimits) {
  struct Case {
    const char* what;
    Json spec;
    std::string expected;
  };
  // Replaces or adds one field on a fresh minimal record, so cases can't affect each other.
  auto with = [](const char* key, Json value) {
    Json spec = minimal();
    spec[key] = std::move(value);
    return spec;
  };
  auto colour = [&](const char* value) {
    return with("colors", Json::array({Json{{"name", "Ink"}, {"value", value}}}));
  };
  // A record that is not even an object is reported as lacking a name, and a colour given as a
  // bare string likewise. Colours may have three or eight digits, but not four. The ` #ggg ` case
  // is trimmed before it is quoted in the message. The guide limit counts characters and not
  // bytes: 29999 letters plus `é` take 30001 bytes but are 30000 characters, so they pass.
  const std::vector<Case> cases = {
      {"blank name", with("name", "   "), "Missing `name`."},
      {"no name", Json::array(), "Missing `name`."},
      {"#FFF", colour("#FFF"), "ok"},
      {"#a1b2c3d4", colour("#a1b2c3d4"), "ok"},
      {"#abcd", colour("#abcd"), "The color \"Ink\" must be a hex value like #e61a27, got \"#abcd\"."},
      {"fff", colour("fff"), "The color \"Ink\" must be a hex value like #e61a27, got \"fff\"."},
      {"#ggg", colour(" #ggg "), "The color \"Ink\" must be a hex value like #e61a27, got \"#ggg\"."},
      {"colour as string", with("colors", Json::array({"#fff"})), "Every color needs a `name`."},
      {"no colours", with("colors", Json::array()), "Give at least one color in `colors`."},
      {"48 colours", with("colors", colours(48)), "ok"},
      {"49 colours", with("colors", colours(49)), "Keep `colors` to 48 or fewer."},
      {"no fonts", with("fonts", Json::array()), "ok"},
      {"8 fonts", with("fonts", fonts(8)), "ok"},
      {"9 fonts", with("fonts", fonts(9)), "Keep `fonts` to 8 or fewer."},
      {"font without role", with("fonts", Json::array({Json{{"family", "Inter"}}})),
       "Every font needs a `role`."},
      {"plain family",
       with("fonts",
            Json::array({Json{{"role", "Body"}, {"family", "Inter, Helvetica Neue, Arial, sans-serif"}}})),
       "ok"},
      {"family with ;", with("fonts", Json::array({Json{{"role", "Body"}, {"family", "Inter; color: red"}}})),
       "The font \"Body\" must be a plain CSS font-family list."},
      {"family with brace", with("fonts", Json::array({Json{{"role", "Head"}, {"family", "Inter}"}}})),
       "The font \"Head\" must be a plain CSS font-family list."},
      {"guide 30000", with("guide", std::string(29999, 'x') + "é"), "ok"},
      {"guide 30001", with("guide", std::string(30001, 'x')),
       "`guide` is too long; keep it under 30000 characters."},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(c.spec), c.expected) << c.what;
}

TEST(DesignSystemValidation, CleansTheRecordAndDropsWhatIsNotItsOwn) {
  // One letter over the limit of 60. The id expected below has 60 letters too, so it is made from
  // the name after the cut.
  Json spec = minimal(std::string(61, 'N'));
  spec["colors"][0]["value"] = " #FFF ";
  // These four keys must not get through: the id is worked out again from the name, and the other
  // three are dropped.
  spec["id"] = "ds-forged";
  spec["builtin"] = true;
  spec["public"] = true;
  spec["owner_name"] = "someone";
  spec["guide"] = "  body \n";
  const Json out = *validate_design_system(spec);
  // Comparing the whole dump, not single fields, makes a key that slips through fail the test. It
  // also shows that absent optional fields come back as empty strings or an empty list.
  EXPECT_EQ(out.dump(),
            Json({{"id", "ds-" + std::string(60, 'n')},
                  {"name", std::string(60, 'N')},
                  {"about", ""},
                  {"source", ""},
                  {"colors", Json::array({Json{{"name", "Ink"}, {"value", "#fff"}, {"use", ""}}})},
                  {"fonts", Json::array()},
                  {"guide", "body"}})
                .dump());
}

// Only ASCII letters and digits survive. `Ä` is not turned into `A`; it acts as a separator, and
// the hyphen it would leave at the start is trimmed, which gives `rger`. A name with nothing
// usable gets `ds-design`.
TEST(DesignSystemId, SlugOfTheLowerCasedName) {
  EXPECT_EQ(design_system_id("Studio White"), "ds-studio-white");
  EXPECT_EQ(design_system_id("  Ärger & Co. 2 "), "ds-rger-co-2");
  EXPECT_EQ(design_system_id("!!!"), "ds-design");
  EXPECT_EQ(design_system_id("STUDIO--white"), design_system_id("studio white"));
}

TEST(BuiltinDesignSystems, TwentyThreeValidRecordsInTheirOrder) {
  const auto& list = builtin_design_systems();
  // Must stop the test on a mismatch, because the loop indexes `ids` by list position and later
  // lines read fixed positions.
  ASSERT_EQ(list.size(), 23u);
  const std::vector<std::string> ids = {
      "ds-studio-white", "ds-faceplate",          "ds-blueprint-toy",    "ds-dot-matrix",
      "ds-quiet-room",   "ds-gallery-modern",     "ds-ergonomic-modern", "ds-swiss-poster",
      "ds-unbleached",   "ds-flat-pack",          "ds-cutaway",          "ds-precision-grey",
      "ds-nordic-calm",  "ds-crimson-motion",     "ds-atelier-orange",   "ds-apothecary",
      "ds-summit-earth", "ds-luminous-docs",      "ds-midnight-console", "ds-coral-cards",
      "ds-rangefinder",  "ds-sculpted-aluminium", "ds-primary-blocks"};
  const std::vector<std::string> sections = {
      "## Principles", "## Layout & spacing", "## Type scale", "## Components", "## Voice", "## Avoid"};
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& entry = list[i];
    EXPECT_EQ(entry["id"], ids[i]);
    EXPECT_EQ(entry["builtin"], true);
    // Validation drops `builtin`, so the flag is removed before comparing. Equality then means
    // that the built-in records are already in cleaned form: trimmed, with lower-case colours, and
    // with an id that matches the name. Editing one of them has to keep that.
    Json again = entry;
    again.erase("builtin");
    EXPECT_EQ(*validate_design_system(again), again) << ids[i];
    const std::string guide = entry["guide"];
    // Lengths are in characters. A guide edited beyond either bound needs the bound changed too.
    EXPECT_GE(utf8_length(guide), 918u) << ids[i];
    EXPECT_LE(utf8_length(guide), 1589u) << ids[i];
    // Each search starts where the previous heading was found, so the headings must appear in this
    // order and not merely be present.
    std::size_t at = 0;
    for (const auto& heading : sections) {
      const auto found = guide.find(heading, at);
      ASSERT_NE(found, std::string::npos) << ids[i] << " " << heading;
      at = found;
    }
    // `find` gives `npos` for an absent heading, so the two positions are equal only if both
    // headings are absent.
    EXPECT_NE(guide.find("## Imagery"), guide.find("## Motion")) << ids[i];  // one of them is there
    EXPECT_TRUE(is_builtin_design_system_id(ids[i]));
  }
  EXPECT_EQ(list[19]["fonts"].size(), 1u);    // Coral Cards
  EXPECT_EQ(list[17]["colors"].size(), 13u);  // Luminous Docs
  EXPECT_FALSE(is_builtin_design_system_id("ds-mine"));
  // An id that isn't built in comes back unchanged.
  EXPECT_EQ(current_design_system_id("ds-mine"), "ds-mine");
}

TEST(DesignSystemMarkdown, DotMatrixAsTheModelReadsIt) {
  // Position 3 is Dot Matrix by the order fixed in the previous test, so reordering the built-in
  // list breaks this one as well.
  const std::string text = design_system_markdown(builtin_design_systems()[3]);
  EXPECT_TRUE(
      text.starts_with("# Dot Matrix design system\n"
                       "About: Monochrome with a dot-matrix soul: black, white, one red, transparent "
                       "textures and glyph lights.\n"
                       "\n## Colors\n- Black `#000000`: Primary background\n"))
      << text;
  EXPECT_NE(text.find("- Display (dot matrix) `Doto, \"DotGothic16\", monospace`: Headlines, numbers, "
                      "glyph-style labels\n"),
            std::string::npos);
  EXPECT_NE(text.find("- Signal red `#d71921`: The single accent: record dot, alerts, key CTA\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n\n\n## Guide\n## Principles"), std::string::npos);

  // Rendered without validation, so absent keys must be tolerated: no `About:` line, no fonts or
  // guide section, and no colon after a colour whose `use` is empty. The one-line form keeps its
  // colon even when there is no description.
  Json bare =
      Json{{"name", "Bare"}, {"colors", Json::array({Json{{"name", "A"}, {"value", "#000"}, {"use", ""}}})}};
  EXPECT_EQ(design_system_markdown(bare), "# Bare design system\n\n## Colors\n- A `#000`\n");
  EXPECT_EQ(format_design_system_line(bare), "- Bare: \n");
}

TEST(AddUniqueDesignSystem, FreeNamesAndReusedContent) {
  std::vector<Json> list;
  Json studio = builtin_design_systems()[0];
  // The list is empty, yet the copy gets the number 2, because the built-in record already holds
  // the plain name. Equal content is looked for in the list only; otherwise this call would have
  // answered the built-in id.
  EXPECT_EQ(*add_unique_design_system(list, studio), "ds-studio-white-2");
  EXPECT_EQ(list.back()["name"], "Studio White 2");
  EXPECT_FALSE(list.back().contains("builtin"));
  // Equal content answers the entry already there, whatever the name.
  Json renamed = studio;
  renamed["name"] = "Anything";
  EXPECT_EQ(*add_unique_design_system(list, renamed), "ds-studio-white-2");
  EXPECT_EQ(list.size(), 1u);

  // Different content under the same name is a new entry, and with 2 taken in the list the next
  // free number is 3.
  studio["guide"] = "changed";
  EXPECT_EQ(*add_unique_design_system(list, studio), "ds-studio-white-3");
  EXPECT_EQ(list.back()["name"], "Studio White 3");

  // A 60-character name that needs " 10" is cut to 57 characters first,
  // with the white space the cut exposes removed.
  const std::string long_name = std::string(56, 'a') + " bcd";
  std::vector<Json> taken;
  for (int n = 1; n <= 9; ++n) {
    // Names 2 to 9 are built as numbering would build them: 58 characters of the long name plus a
    // space and a digit make 60 again. This leaves 10 as the first free number.
    Json entry = minimal(n == 1 ? long_name : long_name.substr(0, 58) + " " + std::to_string(n));
    // Each guide must differ, or the call would answer an existing entry and the list would not
    // grow to nine.
    entry["guide"] = std::to_string(n);
    ASSERT_TRUE(add_unique_design_system(taken, entry));
  }
  ASSERT_EQ(taken.size(), 9u);
  Json tenth = minimal(long_name);
  tenth["guide"] = "ten";
  // The cut to 57 leaves 56 letters and a space; the space goes, and ` 10` makes 59 characters.
  EXPECT_EQ(*add_unique_design_system(taken, tenth), design_system_id(std::string(56, 'a') + " 10"));
  EXPECT_EQ(taken.back()["name"], std::string(56, 'a') + " 10");

  // A refused record must leave the list as it was, hence still ten entries.
  EXPECT_EQ(add_unique_design_system(taken, Json::object()).error().message, "Missing `name`.");
  EXPECT_EQ(taken.size(), 10u);
}

// An entry without an `id` never matches and stays.
TEST(RemoveJsonEntryById, RemovesEveryMatchKeepingOrder) {
  std::vector<Json> list = {Json{{"id", "a"}}, Json{{"id", "b"}}, Json{{"id", "a"}}, Json{{"x", 1}}};
  remove_json_entry_by_id(list, "a");
  EXPECT_EQ(Json(list).dump(), R"([{"id":"b"},{"x":1}])");
}

}  // namespace
}  // namespace doskel::core::design
