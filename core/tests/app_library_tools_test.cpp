/*
 * Exercises the app library tools through run_app_library_tool against a real SQLite store, and
 * checks the text of change notes and the tool specs on their own. The fixture holds the three
 * things a call depends on besides its arguments: the store, the connector values and the
 * can_create callback. Each call reads them afresh, so a test changes one between two calls to see
 * its effect. Tests seed apps straight into the store, call a tool by name, then check the JSON
 * answer and often the stored versions too. Errors are compared word for word, so changing a
 * message means changing it here as well.
 */
#include "core/connectors/app_library/app_library_tools.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::core {
namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

class AppLibraryTools : public ::testing::Test {
 protected:
  // The members are initialised before this body runs, so dir already has its path when the
  // database is opened under it.
  AppLibraryTools() {
    auto opened = store::SqliteStore::open((dir.path() / "library.sqlite").string());
    EXPECT_TRUE(opened) << opened.error().message;
    store = *opened;
  }

  // Inserts straight into the store, so seeding works whatever values and can_create hold. The
  // title is passed for both of the first two arguments. A failed insert is recorded and gives -1,
  // and the test runs on with an id that should match no app.
  std::int64_t add_app(const std::string& title, const std::string& html) {
    auto id = store->insert_app(title, title, html, "anthropic", "m", "en");
    EXPECT_TRUE(id) << id.error().message;
    return id ? *id : -1;
  }

  // Passes the current values and can_create on each call, which is what lets a test switch access
  // or account rights halfway through.
  Result<ojson> run(std::string_view tool, const json& args) {
    return run_app_library_tool(*store, tool, values, args, can_create);
  }

  // The answer, or its error text as a JSON string.
  ojson answer(std::string_view tool, const json& args) {
    // Folding the error into the same type lets one EXPECT_EQ check either outcome. The success
    // cases assert is_object() first, since an error would arrive here as a string.
    auto result = run(tool, args);
    return result ? *result : ojson(result.error().message);
  }

  // Counts 0 both when the read fails and when the store has no such app, so only a count above 0
  // proves that the app is there.
  std::size_t version_count(std::int64_t id) {
    auto list = store->versions(id);
    return list && *list ? (*list)->versions.size() : 0;
  }

  // Declared before store so that it is destroyed after it: the fixture lets go of the database
  // before the directory object goes away.
  doskel::testing::TempDir dir;
  std::shared_ptr<store::Store> store;
  // Empty unless a test sets "access". The save and restore tests change apps with it empty, so a
  // missing value must not mean read only.
  connectors::ConnectorValues values;
  // Lets everyone create apps by default; the create test swaps in a refusal.
  CanCreateApps can_create = [] { return Result<void>(); };
};

TEST(ChangeNote, KeepsTheFirst300CharactersOfATrimmedString) {
  // One character over the limit, so exactly one must go.
  const std::string long_note(301, 'n');
  const std::string accented =
      std::string(299, 'a') + "\xC3\xA9\xC3\xA9";  // 301 characters, two of two bytes
  // The request is JSON rather than a string because a tool argument can have any type. A number,
  // a null and a blank string each give an empty note, without the "Note: " prefix. The accented
  // case shows that the cut counts characters: 299 letters and one two-byte character are 300
  // characters in 301 bytes, where a cut at 300 bytes would split that character.
  struct Case {
    json request;
    std::string note;
  } cases[] = {
      {"  Made the buttons blue \n", "Note: Made the buttons blue"},
      {long_note, "Note: " + std::string(300, 'n')},
      {accented, "Note: " + std::string(299, 'a') + "\xC3\xA9"},
      {"   ", ""},
      {5, ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(change_note(c.request), c.note) << c.request;
}

TEST(AppLibraryToolSpecs, ListsTheEightToolsWithTheirAccessAndRequiredInputs) {
  const auto tools = app_library_tool_specs();
  // The rows stand in the order in which the specs are returned, since the loop compares by
  // position. Adding or moving a tool means editing the same place here.
  struct Expected {
    const char* name;
    connectors::ToolAccess access;
    json required;  // null: no "required" member
  } expected[] = {
      {"apps_list", connectors::ToolAccess::Read, nullptr},
      {"apps_get", connectors::ToolAccess::Read, {"id"}},
      {"apps_versions", connectors::ToolAccess::Read, {"id"}},
      {"apps_diff", connectors::ToolAccess::Read, {"id", "version"}},
      {"apps_open", connectors::ToolAccess::Read, {"id"}},
      {"apps_save", connectors::ToolAccess::Change, {"id", "html"}},
      {"apps_create", connectors::ToolAccess::Change, {"title", "html"}},
      {"apps_restore", connectors::ToolAccess::Change, {"id", "version"}},
  };
  // Must stop the test on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(tools.size(), std::size(expected));
  for (std::size_t i = 0; i < tools.size(); ++i) {
    EXPECT_EQ(tools[i].name, expected[i].name);
    EXPECT_EQ(tools[i].access, expected[i].access) << tools[i].name;
    // A schema without "required" yields a null JSON value here, which equals the nullptr in the
    // apps_list row.
    EXPECT_EQ(tools[i].input_schema.value("required", json()), expected[i].required) << tools[i].name;
    EXPECT_EQ(tools[i].input_schema["type"], "object");
  }
  EXPECT_EQ(tools[0].input_schema["properties"]["limit"]["description"],
            "Most apps to return. Default 100, max 1000.");
}

// With 101 apps, one more than the default of 100, a defaulted limit can be told from one that
// returns everything. 0 is raised to 1 and 5000 still covers all 101. A negative number, a
// fraction or a string is not clamped but replaced by the default, so -1 gives 100 and not 1.
TEST_F(AppLibraryTools, ListLimitIsClampedOrDefaulted) {
  for (int i = 0; i < 101; ++i) add_app("App " + std::to_string(i), "<p>" + std::to_string(i) + "</p>");
  struct Case {
    json limit;
    std::size_t count;
  } cases[] = {{0, 1}, {2, 2}, {5000, 101}, {-1, 100}, {2.5, 100}, {"7", 100}, {nullptr, 100}};
  for (const auto& c : cases) {
    json args = json::object();
    // The null case stands for leaving the argument out, not for sending a null.
    if (!c.limit.is_null()) args["limit"] = c.limit;
    const ojson listed = answer("apps_list", args);
    ASSERT_TRUE(listed.is_object()) << listed;
    EXPECT_EQ(listed["count"], c.count) << c.limit;
    EXPECT_EQ(listed["apps"].size(), c.count) << c.limit;
  }
  // The query has spaces around it and still finds the app. Other apps may match too, so only the
  // first place is fixed.
  const ojson found = answer("apps_list", {{"query", "  App 42 "}});
  ASSERT_GE(found["count"].get<int>(), 1);
  EXPECT_EQ(found["apps"][0]["title"], "App 42");
}

TEST_F(AppLibraryTools, SaveStoresANewVersionOnlyWhenSomethingChanged) {
  const std::int64_t id = add_app("Notes", "<p>v1</p>");
  const std::size_t before = version_count(id);

  // Page and title both equal what is stored, so no version is added. The answer still carries the
  // current version number, which the steps below use as the number of v1.
  const ojson same = answer("apps_save", {{"id", id}, {"html", "<p>v1</p>"}, {"title", "Notes"}});
  ASSERT_TRUE(same.is_object()) << same;
  EXPECT_EQ(same["changed"], false);
  EXPECT_EQ(version_count(id), before);

  const ojson edited = answer("apps_save", {{"id", id}, {"html", "<p>v2</p>"}});
  ASSERT_TRUE(edited.is_object()) << edited;
  EXPECT_EQ(edited["changed"], true);
  EXPECT_EQ(version_count(id), before + 1);
  EXPECT_GT(edited["version"].get<std::int64_t>(), same["version"].get<std::int64_t>());
  auto versions = store->versions(id);
  ASSERT_TRUE(versions && *versions);
  // The list is newest first. This save came with no note, so the stored request is the stock
  // text.
  EXPECT_EQ((*versions)->versions.front().request, "Edited in an app");

  const ojson got = answer("apps_get", {{"id", id}});
  EXPECT_EQ(got["html"], "<p>v2</p>");
  EXPECT_EQ(answer("apps_get", {{"id", id}, {"version", same["version"]}})["html"], "<p>v1</p>");
  EXPECT_EQ(answer("apps_get", {{"id", id}, {"version", 99}}),
            ojson("App #" + std::to_string(id) + " has no version 99."));

  // The answer holds two numbers: "restored" is the version asked for, and "version" is the one
  // that is current afterwards.
  const ojson restored = answer("apps_restore", {{"id", id}, {"version", same["version"]}});
  ASSERT_TRUE(restored.is_object()) << restored;
  EXPECT_EQ(restored["restored"], same["version"]);
  EXPECT_EQ(answer("apps_get", {{"id", id}})["html"], "<p>v1</p>");
  EXPECT_EQ(restored["version"], answer("apps_get", {{"id", id}})["version"]);

  // The page was v1 before this edit and is v1 again after the restore, so the v2 line must be
  // tagged as added.
  const ojson diff = answer("apps_diff", {{"id", id}, {"version", edited["version"]}});
  ASSERT_TRUE(diff.is_object()) << diff;
  EXPECT_EQ(diff["version"], edited["version"]);
  bool added = false;
  for (const auto& line : diff["lines"]) added = added || (line["tag"] == "+" && line["text"] == "<p>v2</p>");
  EXPECT_TRUE(added) << diff;
}

TEST_F(AppLibraryTools, CreateFindsAnExistingPageBeforeTheAccountCheck) {
  const std::int64_t existing = add_app("Clock", "<p>clock</p>");
  // Refuses creation from here on, so whatever still succeeds did not depend on this check.
  can_create = [] {
    return Result<void>(
        fail("Your account cannot create new apps. Open one from /discover to use or change it."));
  };
  // The title differs but the page is the same, so the match is made on the HTML. The existing id
  // comes back even though the account may not create apps.
  EXPECT_EQ(answer("apps_create", {{"title", "Clock again"}, {"html", "<p>clock</p>"}}),
            (ojson{{"id", existing}, {"created", false}}));
  EXPECT_EQ(answer("apps_create", {{"title", "Timer"}, {"html", "<p>timer</p>"}}),
            ojson("Your account cannot create new apps. Open one from /discover to use or change it."));

  can_create = [] { return Result<void>(); };
  // This is the page that was just refused, so "created" being true also shows that the refused
  // call stored nothing. The title is trimmed, and it serves as the prompt as well.
  const ojson made = answer("apps_create", {{"title", "  Timer  "}, {"html", "<p>timer</p>"}});
  ASSERT_TRUE(made.is_object()) << made;
  EXPECT_EQ(made["created"], true);
  const std::int64_t id = made["id"];
  auto source = store->app_source(id, std::nullopt);
  ASSERT_TRUE(source && *source);
  EXPECT_EQ((*source)->title, "Timer");
  EXPECT_EQ((*source)->prompt, "Timer");
}

TEST_F(AppLibraryTools, ArgumentErrorsComeBeforeTheLibrary) {
  const std::int64_t id = add_app("Notes", "<p>v1</p>");
  // Exactly the limit, counted as 8,000,000 bytes. One more byte is refused in the table, while
  // this size is saved at the end.
  const std::string exact(8'000'000, 'x');
  // A value of the wrong type is reported as missing, as with 12.5 or "1" for the id. A blank
  // title also counts as missing, whereas blank HTML has a message of its own.
  struct Case {
    const char* tool;
    json args;
    std::string error;
  } cases[] = {
      {"apps_get", {{"id", 12.5}}, "Missing integer argument `id`."},
      {"apps_get", {{"id", "1"}}, "Missing integer argument `id`."},
      {"apps_open", {{"id", 999}}, "There is no app #999 in the library."},
      {"apps_versions", {{"id", 999}}, "There is no app #999 in the library."},
      {"apps_diff", {{"id", id}}, "Missing integer argument `version`."},
      {"apps_restore", {{"id", id}, {"version", 42}}, "App #" + std::to_string(id) + " has no version 42."},
      {"apps_save", {{"id", id}}, "Missing string argument `html`."},
      {"apps_save", {{"id", id}, {"html", " \n "}}, "`html` is empty."},
      {"apps_save", {{"id", id}, {"html", exact + "x"}}, "`html` is too big (limit 8 MB)."},
      {"apps_save", {{"id", 999}, {"html", "<p>x</p>"}}, "There is no app #999 in the library."},
      {"apps_create", {{"title", "  "}, {"html", "<p>x</p>"}}, "Missing string argument `title`."},
      {"apps_delete", {{"id", id}}, "Unknown app library tool `apps_delete`."},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.tool, c.args), ojson(c.error)) << c.tool << " " << c.args;
  // Still the one version from add_app, so none of the refused saves and restores wrote anything.
  EXPECT_EQ(version_count(id), 1u);

  const ojson big = answer("apps_save", {{"id", id}, {"html", exact}});
  // Cuts the failure message short, as the answer could hold a very large page.
  ASSERT_TRUE(big.is_object()) << big.dump().substr(0, 200);
  EXPECT_EQ(big["changed"], true);
}

TEST_F(AppLibraryTools, ReadOnlyRefusesTheChangeToolsAndLetsReadsThrough) {
  const std::int64_t id = add_app("Notes", "<p>v1</p>");
  values["access"] = "Read only";
  const std::string refusal =
      "The App library connector is read only. Ask the user to set Access to \"Read and write\" in "
      "/connectors.";
  // The save and create arguments are ones that would otherwise go through, so the refusal can
  // only come from the access setting.
  for (const auto& [tool, args] : std::initializer_list<std::pair<const char*, json>>{
           {"apps_save", {{"id", id}, {"html", "<p>v2</p>"}}},
           {"apps_create", {{"title", "New"}, {"html", "<p>new</p>"}}},
           {"apps_restore", {{"id", id}, {"version", 1}}}})
    EXPECT_EQ(answer(tool, args), ojson(refusal)) << tool;
  EXPECT_EQ(version_count(id), 1u);

  // Calls run() rather than answer(), because answer() turns an error into an ordinary JSON string
  // and would hide a failure.
  for (const auto& [tool, args] :
       std::initializer_list<std::pair<const char*, json>>{{"apps_list", json::object()},
                                                           {"apps_get", {{"id", id}}},
                                                           {"apps_versions", {{"id", id}}},
                                                           {"apps_open", {{"id", id}}}})
    EXPECT_TRUE(run(tool, args)) << tool;
  EXPECT_EQ(answer("apps_open", {{"id", id}}), (ojson{{"id", id}, {"title", "Notes"}}));

  // The same save that was refused above now succeeds, so the setting is read on each call and not
  // kept from an earlier one.
  values["access"] = "Read and write";
  EXPECT_TRUE(run("apps_save", {{"id", id}, {"html", "<p>v2</p>"}}));
}

}  // namespace
}  // namespace doskel::core
