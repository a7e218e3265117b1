/*
 * Drives the design system commands end to end, from the built-in list through saving, copying,
 * choosing and sharing to writes from several threads. In these tests `ok` hands back the value of
 * an accepted command and `refused` the text of a rejected one. The library starts out local; a
 * test that calls `serve` first moves it onto the server double, which records each request and
 * keeps the stored values in `meta`. Commands that change the list answer with the new list, so
 * many checks read that answer instead of asking again.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "app/tests/support/library_meta_fixture.hpp"
#include "app/tests/support/test_state.hpp"
#include "app/commands/register_commands.hpp"
#include "app/looks/design/design_library.hpp"
#include "app/state/app_state.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {
using nlohmann::json;
using testing::Answer;
using testing::call_and_wait;

// Builds a small spec. The extra braces around the colour matter: nlohmann reads a list of
// string-keyed pairs as an object, so one more level is needed to make `colors` an array holding
// one object.
json spec(const std::string& name, const std::string& guide = "") {
  return {{"name", name},
          {"about", "mine"},
          {"colors", {{{"name", "Ink"}, {"value", "#1a1a1a"}}}},
          {"guide", guide}};
}

class DesignSystemCommands : public testing::LibraryMetaCommands {};

TEST_F(DesignSystemCommands, ANewLibraryListsTheBuiltInsAndTheChoiceIsEmpty) {
  const json list = ok("get_design_systems");
  // Asserted, not merely expected, because `front()` and `back()` below need a list that is not
  // empty.
  ASSERT_EQ(list.size(), 23u);
  EXPECT_EQ(list.front()["id"], "ds-studio-white");
  EXPECT_EQ(list.back()["id"], "ds-primary-blocks");
  // Comparing the dumped text fixes the exact set of fields as well as their values; nlohmann
  // sorts object keys, so the order is stable.
  EXPECT_EQ(ok("get_design_system_choice").dump(), R"({"selected":null,"skipped":false})");
}

TEST_F(DesignSystemCommands, SavingRenamingAndReservedNames) {
  // A null id asks for a new entry. Saved entries come ahead of the built-ins, so the list grows
  // from 23 to 24 with "ds-paper" at the front, its id formed from the name.
  const json saved = ok("save_design_system", {{"id", nullptr}, {"spec", spec("Paper")}});
  ASSERT_EQ(saved.size(), 24u);
  EXPECT_EQ(saved.front()["id"], "ds-paper");
  ok("save_design_system", {{"id", nullptr}, {"spec", spec("Slate")}});
  ok("set_design_system_choice", {{"selected", "ds-paper"}});

  // Renaming the chosen one keeps it chosen under its new id, in place.
  const json renamed = ok("save_design_system", {{"id", "ds-paper"}, {"spec", spec("Paper Two")}});
  EXPECT_EQ(renamed[0]["id"], "ds-paper-two");
  EXPECT_EQ(renamed[1]["id"], "ds-slate");
  EXPECT_EQ(ok("get_design_system_choice")["selected"], "ds-paper-two");

  // Names are compared without regard to case: renaming Slate to "paper two" collides with "Paper
  // Two", while the message quotes the name as it was typed.
  EXPECT_EQ(refused("save_design_system", {{"id", "ds-slate"}, {"spec", spec("paper two")}}),
            "There is already a design system called \"paper two\".");
  // The doubled space does not get past the check against the built-in name, so runs of spaces
  // count as one in the comparison.
  EXPECT_EQ(refused("save_design_system", {{"id", nullptr}, {"spec", spec("Studio  White")}}),
            "The name \"Studio  White\" is reserved. Choose another name.");
  // A name made of spaces is treated like one that was not given.
  EXPECT_EQ(refused("save_design_system", {{"id", nullptr}, {"spec", spec("   ")}}), "Missing `name`.");
  // 23 built-ins plus Paper Two and Slate: none of the three refusals above left an entry behind.
  EXPECT_EQ(ok("get_design_systems").size(), 25u);

  // Slate is in the list at this point, yet it cannot be copied: this command takes its source
  // from the built-ins.
  EXPECT_EQ(refused("copy_design_system", {{"id", "ds-slate"}, {"name", "X"}}),
            "There is no such design system.");
  // A copy whose name is taken is refused, not numbered. Taking a public design system, tested
  // further down, does add a number.
  EXPECT_EQ(refused("copy_design_system", {{"id", "ds-dot-matrix"}, {"name", "Dot Matrix"}}),
            "There is already a design system called \"Dot Matrix\".");
  EXPECT_EQ(refused("copy_design_system", {{"id", "ds-dot-matrix"}, {"name", "  "}}),
            "Give the copy a name.");
  const json copy = ok("copy_design_system", {{"id", "ds-dot-matrix"}, {"name", "Dot Matrix copy"}});
  EXPECT_EQ(copy["id"], "ds-dot-matrix-copy");
  // Two saved entries stand at 0 and 1, so the copy lands at index 2, behind them and ahead of the
  // built-ins. It must lose the `builtin` mark to count as the user's own.
  EXPECT_FALSE(copy["list"][2].contains("builtin"));

  // Deleting the chosen one leaves the stored choice, which then reads as none.
  ok("delete_design_system", {{"id", "ds-paper-two"}});
  EXPECT_EQ(ok("get_design_system_choice")["selected"], nullptr);
  EXPECT_EQ(refused("set_design_system_choice", {{"selected", "ds-paper-two"}}),
            "That design system no longer exists.");
  EXPECT_EQ(ok("set_design_system_choice", {{"skipped", true}}).dump(),
            R"({"selected":null,"skipped":true})");
}

TEST_F(DesignSystemCommands, ALocalLibrarySharesNothingAndAsksNoServer) {
  // The id does not exist either, but the answer is about the server, so that condition is tested
  // before the id is looked up.
  EXPECT_EQ(refused("set_design_system_public", {{"id", "no-such"}, {"public", true}}),
            "Sharing design systems needs a Doskel server.");
  // Looking at the gallery without a server is no error: the list reads as empty and a single
  // entry as null, whereas the commands that change something are refused.
  EXPECT_EQ(ok("public_design_systems"), json::array());
  EXPECT_EQ(ok("public_design_system", {{"id", "ds-x"}}), nullptr);
  EXPECT_EQ(refused("use_public_design_system", {{"id", "ds-x"}}),
            "Sharing design systems needs a Doskel server.");
  // The double is there in this test too, so an empty record shows that the commands above never
  // tried to reach it.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DesignSystemCommands, AServerLibraryKeepsItsValuesByRemoteCall) {
  // False stands for a server that does not page its gallery; the paging kind has its own test
  // below.
  serve(false);
  ok("save_design_system", {{"id", nullptr}, {"spec", spec("Paper")}});
  // The value is kept as JSON text under one key, hence the parse. It holds the user's entries
  // without the built-ins.
  const json stored = json::parse(meta.at("design_systems"));
  EXPECT_EQ(stored[0]["name"], "Paper");
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  // A save begins by reading the stored list, since the new entry has to be merged into it. The
  // arguments travel as a JSON array in call order.
  EXPECT_EQ(requests[0].path, "/v1/rpc/meta_get");
  EXPECT_EQ(requests[0].body, R"(["design_systems"])");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer sess");
  // The write is searched for, not expected at a fixed position, so other calls may come between.
  // Its second argument is the list as a quoted string; the prefix ends before the first escaped
  // quote inside that string.
  EXPECT_NE(std::find_if(requests.begin(), requests.end(),
                         [](const auto& r) {
                           return r.path == "/v1/rpc/meta_set" &&
                                  r.body.starts_with(R"(["design_systems","[{)");
                         }),
            requests.end());

  EXPECT_EQ(ok("set_design_system_public", {{"id", "ds-paper"}, {"public", true}})[0]["public"], true);
  // Saving again keeps the flag; stopping removes the key.
  EXPECT_EQ(ok("save_design_system", {{"id", nullptr}, {"spec", spec("paper")}})[0]["public"], true);
  EXPECT_FALSE(ok("set_design_system_public", {{"id", "ds-paper"}, {"public", false}})[0].contains("public"));
  // An id of a built-in and an unknown id get different answers, so the lookup has to cover the
  // built-ins as well as the saved entries.
  EXPECT_EQ(refused("set_design_system_public", {{"id", "ds-faceplate"}, {"public", true}}),
            "A built-in design system cannot be shared. Copy it to make your own.");
  EXPECT_EQ(refused("set_design_system_public", {{"id", "ds-none"}, {"public", true}}),
            "There is no such design system.");

  // A server that fails answers its text, and the stored list is untouched.
  server.answer("POST /v1/rpc/meta_get", 200, R"({"error":{"kind":"conflict","message":"busy"}})");
  // The status was 200, so the `error` object in the body alone marks the failure, and its message
  // is passed on without the kind.
  EXPECT_EQ(refused("get_design_systems"), "busy");
  server.answer("POST /v1/rpc/meta_get", 500, "down");
  // The delete fails while reading the list, before it has anything to write back. For a plain
  // HTTP failure the text names the server, the status and the body.
  EXPECT_EQ(refused("delete_design_system", {{"id", "ds-paper"}}),
            "the API server at " + server.url() + " answered 500 down");
  // This case comes last because a 401 also ends the session, as the check on `is_signed_in`
  // shows.
  server.answer("POST /v1/rpc/meta_get", 401, "");
  EXPECT_EQ(refused("get_design_systems"), "signed_out: not signed in to the API server at " + server.url());
  EXPECT_FALSE(state.api->is_signed_in());
  // Read straight from the double, since commands no longer get through. One entry is left: saving
  // "paper" with a null id updated "Paper" instead of adding a second, and the failed delete
  // removed nothing.
  EXPECT_EQ(json::parse(meta.at("design_systems")).size(), 1u);
}

TEST_F(DesignSystemCommands, TakingAPublicDesignSystemTwiceKeepsOneEntry) {
  serve(false);
  // The entry carries the name of a built-in on purpose, so that taking it forces a new name.
  json gallery = json::array({{{"id", "ds-night"},
                               {"name", "Studio White"},
                               {"owner_name", "Bo"},
                               {"public", true},
                               {"colors", {{{"name", "Ink"}, {"value", "#000"}}}},
                               {"guide", "g"}}});
  server.answer("GET /v1/public/design-systems", 200, gallery.dump());
  EXPECT_EQ(ok("public_design_systems"), gallery);
  // The double has an answer for the list address alone, so a single entry must be picked out of
  // the whole gallery here.
  EXPECT_EQ(ok("public_design_system", {{"id", "ds-night"}})["owner_name"], "Bo");
  EXPECT_EQ(ok("public_design_system", {{"id", "ds-other"}}), nullptr);

  const json first = ok("use_public_design_system", {{"id", "ds-night"}});
  // "Studio White" is taken by a built-in, so the copy becomes "Studio White 2" and its id follows
  // from that name, not from the gallery's "ds-night".
  EXPECT_EQ(first["id"], "ds-studio-white-2");
  EXPECT_EQ(first["list"][0]["name"], "Studio White 2");
  // The copy belongs to the user who took it: it must not appear as shared already, nor carry the
  // name of the other owner.
  EXPECT_FALSE(first["list"][0].contains("public"));
  EXPECT_FALSE(first["list"][0].contains("owner_name"));
  // Clearing the choice first makes the later check meaningful: the second take has to select the
  // entry again by itself.
  ok("set_design_system_choice", {{"selected", nullptr}});
  // The second take must recognise the first copy although its name and id differ from the
  // gallery's. The total stays at 23 + 1 = 24 and no "Studio White 3" appears.
  const json second = ok("use_public_design_system", {{"id", "ds-night"}});
  EXPECT_EQ(second["id"], "ds-studio-white-2");
  EXPECT_EQ(second["list"].size(), 24u);
  EXPECT_EQ(ok("get_design_system_choice")["selected"], "ds-studio-white-2");
  EXPECT_EQ(refused("use_public_design_system", {{"id", "ds-gone"}}),
            "That design system is no longer public.");

  // An object where an array is expected is reported as a reading error, not taken for an empty
  // gallery.
  server.answer("GET /v1/public/design-systems", 200, "{}");
  EXPECT_TRUE(refused("public_design_systems").starts_with("Failed to read JSON: "));
}

TEST_F(DesignSystemCommands, AServerThatPagesTheGalleryIsAskedForBriefEntriesAndOneById) {
  serve(true);
  server.answer("GET /v1/public/design-systems", 200, "[]");
  server.answer("GET /v1/public/design-systems/ds-one", 200, R"({"id":"ds-one","name":"One"})");
  EXPECT_EQ(ok("public_design_systems"), json::array());
  EXPECT_EQ(ok("public_design_system", {{"id", "ds-one"}})["name"], "One");
  // Sent as one encoded segment: the double decodes it back whole, neither
  // resolved against the folder nor cut at the question mark.
  EXPECT_EQ(ok("public_design_system", {{"id", "../x?y"}}), nullptr);  // 404 from the double
  std::vector<std::string> targets;
  for (const auto& r : server.requests()) targets.push_back(r.method + " " + r.path);
  // Comparing the full list also proves that a lookup by id does not fetch the gallery first.
  EXPECT_EQ(targets,
            (std::vector<std::string>{"GET /v1/public/design-systems", "GET /v1/public/design-systems/ds-one",
                                      "GET /v1/public/design-systems/../x?y"}));
  // The query the double saw on the list request.
  bool brief = false;
  // The recorded paths leave out the query, so a handler replaces the fixed answer in order to
  // look at the parameter.
  server.on("GET /v1/public/design-systems", [&](const httplib::Request& req, httplib::Response& res) {
    brief = req.get_param_value("brief") == "true";
    res.set_content("[]", "application/json");
  });
  ok("public_design_systems");
  EXPECT_TRUE(brief);
}

TEST_F(DesignSystemCommands, ConcurrentChangesOfTheListLoseNothing) {
  // A turn's tool and the card may change the list at the same moment; each
  // change is read, made and written under the key's lock.
  std::vector<std::thread> writers;
  // Eight threads make five additions each. Without one lock around the read and the write, two
  // threads could start from the same list and the later write would drop the other's entry.
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([this, i] {
      for (int j = 0; j < 5; ++j) {
        auto done = update_saved_design_systems(state, [&](std::vector<DesignJson>& list) -> Result<void> {
          // Name and guide both differ for each addition, for example "W3-4" with guide "34", so
          // no entry can be merged with or mistaken for another and the final count is exact.
          auto added = core::design::add_unique_design_system(
              list, spec("W" + std::to_string(i) + "-" + std::to_string(j), std::to_string(i * 10 + j)));
          if (!added) return std::unexpected(added.error());
          return {};
        });
        EXPECT_TRUE(done) << done.error();
      }
    });
  // The threads use the fixture, so they must finish before the list is counted: 23 built-ins + 8
  // * 5 = 63.
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(ok("get_design_systems").size(), 23u + 40u);
}

TEST_F(DesignSystemCommands, AGuestMayLookButNotChange) {
  serve(false);
  // The role is set on the app's own account state, so the refusals below do not depend on an
  // answer from the server.
  state.account.set(AuthUser{"g", "", "", AccountRole::Guest});
  // The commands are called without arguments and still answer about the account, so the role is
  // checked before the arguments are read.
  for (const char* name :
       {"save_design_system", "delete_design_system", "copy_design_system", "set_design_system_choice",
        "set_design_system_public", "use_public_design_system"})
    EXPECT_EQ(refused(name), "Your account cannot change apps.") << name;
  EXPECT_EQ(ok("get_design_systems").size(), 23u);
}

}  // namespace
}  // namespace doskel::app
