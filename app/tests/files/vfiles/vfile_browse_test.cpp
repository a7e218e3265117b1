/*
 * Runs the list and browse commands against a real store wrapped in one that can fail on demand.
 * With page_fails set, the commands have to build their page in memory, so the same request can be
 * made both ways and the two answers compared. The fixture swaps the wrapper into state.store, so
 * files added by the tests and reads made by the commands pass through the same object. Each
 * switch keeps its value until it is changed, so a test sets it before every call that depends on
 * it.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "app/tests/support/forwarding_store.hpp"
#include "app/files/vfiles/vfile_browse.hpp"
#include "vfile_fixture.hpp"

namespace doskel::app::testing {
namespace {

using json = nlohmann::json;

// The library as it is, except that its page operation may be made to fail,
// so the commands page in memory.
class PagingMayFail final : public store::testing::ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  Result<store::VFilePage> vfile_page(const store::VFileQuery& query) override {
    if (page_fails) return fail("no paging here");
    return inner->vfile_page(query);
  }
  Result<std::vector<store::VFolder>> vfolders() override {
    if (folders_fail) return fail("folders unreadable");
    return inner->vfolders();
  }
  Result<std::vector<store::VFile>> vfile_folder(std::optional<std::int64_t> folder) override {
    // Counted before forwarding, so a read that fails is counted too.
    ++folder_reads;
    return inner->vfile_folder(folder);
  }
  std::atomic<bool> page_fails = false, folders_fail = false;
  std::atomic<int> folder_reads = 0;
};

class VfileBrowse : public VfileFixture {
 protected:
  VfileBrowse() {
    // The base constructor has already opened the store and registered the commands, so the
    // wrapper can take that store as its inner one. The switches work only because the commands
    // look at state.store when they are called.
    paging = std::make_shared<PagingMayFail>(state.store);
    state.store = paging;
  }
  std::vector<std::string> names(const json& files) {
    std::vector<std::string> out;
    for (const auto& file : files) out.push_back(file["name"]);
    return out;
  }
  std::shared_ptr<PagingMayFail> paging;
};

// 1,001 files: one more than the largest page, well over the largest list.
TEST_F(VfileBrowse, LimitsAreCappedAndPagesEndCleanly) {
  for (int i = 0; i < 1001; ++i) add_file("f" + std::to_string(i) + ".txt", "x" + std::to_string(i));
  struct Case {
    std::string name;
    json args;
    std::size_t files;
  };
  // files is the number of entries returned, not the total. A list stops at 500 and takes a limit
  // of 0 literally, while a browse keeps its limit between 1 and 1000. A query of blanks counts as
  // empty. "f7" occurs in 1 + 10 + 100 = 111 of the names, so there it is the limit of 3 that
  // cuts.
  const std::vector<Case> cases = {
      {"vfiles_list", {{"query", ""}, {"limit", 1000}}, 500},
      {"vfiles_list", {{"query", ""}, {"limit", 0}}, 0},
      {"vfiles_list", {{"query", "  "}}, 500},
      {"vfiles_list", {{"query", "f7"}, {"limit", 3}}, 3},
      {"vfiles_browse", {{"query", ""}, {"limit", 0}}, 1},
      {"vfiles_browse", {{"query", ""}, {"limit", 5000}}, 1000},
      {"vfiles_browse", {{"query", ""}}, 1000},
  };
  for (const bool page_fails : {false, true}) {
    paging->page_fails = page_fails;
    for (const auto& c : cases) {
      const auto answer = call(c.name, with_token(c.args));
      ASSERT_TRUE(answer.ok) << answer.value;
      // A list answers with a bare array, a browse with an object that holds the array under
      // "files".
      const json& files = c.name == "vfiles_list" ? answer.value : answer.value["files"];
      EXPECT_EQ(files.size(), c.files) << c.name << " " << c.args.dump() << " fallback " << page_fails;
    }
    // Offset 1000 leaves 1001 - 1000 = 1 file, fewer than the limit, so no next offset is given.
    const auto last = call("vfiles_browse", with_token({{"query", ""}, {"limit", 200}, {"offset", 1000}}));
    EXPECT_EQ(last.value["files"].size(), 1u);
    EXPECT_EQ(last.value["next"], nullptr);
    // An offset equal to the total is no error: the page is empty, but the total is still
    // reported.
    const auto beyond = call("vfiles_browse", with_token({{"query", ""}, {"offset", 1001}}));
    EXPECT_EQ(beyond.value["files"], json::array());
    EXPECT_EQ(beyond.value["next"], nullptr);
    EXPECT_EQ(beyond.value["total"], 1001);
    const auto first = call("vfiles_browse", with_token({{"query", ""}, {"limit", 200}}));
    EXPECT_EQ(first.value["next"], 200);
  }
  // Without the store's page a search sees only the 500 newest matches.
  paging->page_fails = true;
  // Every name holds an "f", so the true count is 1001. The loop above shows that an empty query
  // has no such ceiling in memory: its total is 1001 both ways.
  EXPECT_EQ(call("vfiles_browse", with_token({{"query", "f"}})).value["total"], 500);
  paging->page_fails = false;
  EXPECT_EQ(call("vfiles_browse", with_token({{"query", "f"}})).value["total"], 1001);
}

// The page made in memory matches the store's own, for every sort key both
// ways, in a folder and in a search across folders.
TEST_F(VfileBrowse, TheFallbackOrdersAsTheStoreDoes) {
  const auto reports = add_folder("Reports");
  const auto inner = add_folder("inner", reports);
  // The files are added out of name order, with names that differ only in case and with equal
  // sizes, so neither insertion order nor a plain byte comparison gives the right result by luck.
  add_file("b.txt", "12345", std::nullopt, "text/plain");
  add_file("A.txt", "12345", std::nullopt, "text/plain");
  add_file("c.csv", "1", std::nullopt, "text/csv");
  add_file("a.txt", "123", std::nullopt, "text/plain");
  add_file("report b.txt", "12", reports, "text/plain");
  add_file("report a.png", "1234567", inner, "image/png");
  add_file("report c.txt", "1", std::nullopt, "text/plain");
  for (const std::string sort : {"name", "size", "type", "folder", "modified", "unknown"}) {
    for (const bool desc : {false, true}) {
      for (const json& where :
           {json{{"query", ""}}, json{{"query", "report"}, {"folder", reports}},
            json{{"query", ""}, {"folder", reports}}, json{{"query", " "}, {"folder", 0}}}) {
        json args = where;
        args["sort"] = sort;
        args["desc"] = desc;
        paging->page_fails = false;
        const auto own = call("vfiles_browse", with_token(args));
        paging->page_fails = true;
        const auto made = call("vfiles_browse", with_token(args));
        // Both must succeed, since two failed answers could agree without showing anything about
        // order.
        ASSERT_TRUE(own.ok && made.ok) << own.value << made.value;
        EXPECT_EQ(names(made.value["files"]), names(own.value["files"])) << args.dump();
        EXPECT_EQ(made.value["total"], own.value["total"]) << args.dump();
        // Both folders are listed whichever folder is open and whatever is searched for.
        EXPECT_EQ(made.value["folders"].size(), 2u);
      }
    }
  }
  paging->page_fails = true;
  // Equal sizes keep name order, then id, even when the sizes are reversed.
  const auto by_size = call("vfiles_browse", with_token({{"query", ""}, {"sort", "size"}, {"desc", true}}));
  // The sizes are 5, 5, 3, 1 and 1. Descending order turns the sizes round but not the ties, so
  // A.txt stays ahead of b.txt. Files inside Reports and inner are absent because an empty query
  // shows one folder, here the root.
  EXPECT_EQ(names(by_size.value["files"]),
            (std::vector<std::string>{"A.txt", "b.txt", "a.txt", "c.csv", "report c.txt"}));
  // A search with a folder open still finds files elsewhere.
  const auto found = call("vfiles_browse", with_token({{"query", "REPORT"}, {"folder", inner}}));
  // One match lies in inner, one in Reports and one in the root, and the capitals in the query
  // make no difference.
  EXPECT_EQ(found.value["total"], 3);
}

TEST_F(VfileBrowse, AFailedFolderListingIsTheAnswerBeforeAnyFileIsRead) {
  add_file("a.txt");
  paging->folders_fail = true;
  // With paging off as well, the page would have to be made from vfile_folder reads, so a count of
  // 0 shows that the command stopped at the folder listing.
  paging->page_fails = true;
  const auto answer = call("vfiles_browse", with_token({{"query", ""}}));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "folders unreadable");
  EXPECT_EQ(paging->folder_reads, 0);
}

}  // namespace
}  // namespace doskel::app::testing
