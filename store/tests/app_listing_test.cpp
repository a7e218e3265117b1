/*
 * Fills a small library and checks what the store's listing calls give back: lists, briefs, infos,
 * revision hashes, lookups by id and the paged search. Rows go in through helpers or raw SQL, come
 * out through the store and are compared as vectors of ids or titles, so order counts as much as
 * content. Many tests first plant another owner's app and a trashed one, which must stay hidden.
 * Some search tests take their expected answer from a plain scan of the apps table. Ids grow with
 * each insert and break ties, so the order in which apps are added matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "store/sqlite/like_pattern.hpp"
#include "store/sqlite/rows.hpp"
#include "support/library_fixture.hpp"

namespace doskel::store {
namespace {

using testing::TestLibrary;

using testing::kArrow;

// An app of the store's owner last used at `used`; `set` is an SQL
// assignment list applied to it afterwards ("" for none).
std::int64_t app(TestLibrary& lib, const std::string& title, const std::string& prompt, std::int64_t used,
                 const std::string& set = "") {
  // `set` goes into the statement as it stands, so it must be valid SQL with its text already
  // quoted. It runs after the insert and so overrides what add_app wrote: "provider = NULL" clears
  // the provider of a row that is already there.
  const auto id = lib.add_app(title, prompt, "<p>" + title + "</p>", used);
  if (!set.empty()) lib.exec("UPDATE apps SET " + set + " WHERE id = " + std::to_string(id));
  return id;
}

// Keeps the order of the list, so an equality check on the result also checks the sorting.
std::vector<std::int64_t> ids_of(const std::vector<AppSummary>& apps) {
  std::vector<std::int64_t> out;
  for (const auto& a : apps) out.push_back(a.id);
  return out;
}

std::vector<std::string> titles_of(const std::vector<AppSummary>& apps) {
  std::vector<std::string> out;
  for (const auto& a : apps) out.push_back(a.title);
  return out;
}

// Plants two rows that listings must leave out: one of owner bob and one with deleted_at set. Both
// carry last_used_at 9999999999, far later than the times the tests use, so a query that lost its
// owner or deleted_at condition would show them at the top of the default order.
void add_foreign_and_trashed(TestLibrary& lib) {
  lib.exec(
      "INSERT INTO apps(owner, prompt, prompt_norm, title, html, created_at, updated_at, last_used_at) "
      "VALUES ('bob', 'bob request', 'bob request', 'Bob app', '<p>b</p>', 1, 1, 9999999999)");
  app(lib, "Trashed", "gone", 9'999'999'999, "deleted_at = 5");
}

// The apps are added in the order 100, 300, 200 of their last use, so neither ascending nor
// descending id gives the expected 300, 200, 100.
TEST(AppListing, ListAndBriefsShowLiveAppsMostRecentlyUsedFirst) {
  TestLibrary lib;
  add_foreign_and_trashed(lib);
  const auto old_app = app(lib, "Old", "first" + kArrow + "second" + kArrow + "third", 100);
  const auto shared = app(lib, "Shared", "downloaded one", 300,
                          "provider = 'shared', language = 'de', public = 1, category = 'games', "
                          "design_system = 'paper', completed = 1, use_count = 7, created_at = 50");
  const auto plain = app(lib, "Plain", "no provider", 200, "provider = NULL");

  auto all = lib.store().list_apps();
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_EQ(ids_of(*all), (std::vector<std::int64_t>{shared, plain, old_app}));
  // Compares a whole summary at once, with each listed column set to a value of its own where the
  // type allows it: use_count 7, created_at 50, last_used_at 300. A mix-up of two of these columns
  // would show.
  AppSummary expected{shared, "Shared", "downloaded one", 7,       50,  300, "de",
                      true,   true,     "games",          "paper", true};
  EXPECT_EQ((*all)[0], expected);
  EXPECT_FALSE((*all)[1].downloaded);  // a NULL provider is the person's own
  EXPECT_EQ((*all)[2].prompt, "first" + kArrow + "second" + kArrow + "third");

  auto briefs = lib.store().app_briefs(2);
  ASSERT_TRUE(briefs) << briefs.error().message;
  EXPECT_EQ(ids_of(*briefs), (std::vector<std::int64_t>{shared, plain}));
  // A brief carries only the first request of the chain, "first", while list_apps above gave the
  // whole chain for the same app. The limit 5 is above the three live apps, so the oldest one
  // comes last; a limit of 0 gives an empty list and not an error.
  auto one = lib.store().app_briefs(5);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->back().prompt, "first");
  EXPECT_TRUE(lib.store().app_briefs(0)->empty());
}

// The search text is trimmed and then looked for as one substring of title, blank and chain. "
// TIMER " finds "Timer" in the title of one app and "timer" in the chain of the other.
TEST(AppListing, InfosMatchTheTrimmedTextAsOnePieceWithSizesAndLiveVersions) {
  TestLibrary lib;
  add_foreign_and_trashed(lib);
  const auto a = app(lib, "Pomodoro Timer", "count down" + kArrow + "add sound", 100, "updated_at = 10");
  // The page is two characters but three bytes in UTF-8, one for h and two for the accented
  // letter. The 3 expected in the AppInfo below therefore pins the size as bytes.
  const auto b = app(lib, "Notes", "a timer for tea", 100, "updated_at = 30, html = 'h\u00E9'");
  const auto c = app(lib, "\u00C9T\u00C9 board", "summer", 100, "updated_at = 20");
  lib.add_version(a, 1);
  lib.add_version(a, 2);
  // The third version is trashed right after it is added, so the app has three version rows but
  // must report 2.
  const auto trashed_version = lib.add_version(a, 3);
  lib.exec("UPDATE app_versions SET deleted_at = 7 WHERE id = " + std::to_string(trashed_version));

  auto infos = lib.store().app_infos("  TIMER ", 10);
  ASSERT_TRUE(infos) << infos.error().message;
  ASSERT_EQ(infos->size(), 2u);
  EXPECT_EQ((*infos)[0], (AppInfo{b, "Notes", "a timer for tea", 3, 0, 100, 30, 100, 0}));
  EXPECT_EQ((*infos)[1].id, a);
  EXPECT_EQ((*infos)[1].versions, 2);

  // One piece: the words must stand together, across title and chain.
  EXPECT_EQ(lib.store().app_infos("timer count", 10)->size(), 1u);
  // "Pomodoro Timer" and "count down" join to "Pomodoro Timer count down", which holds "timer
  // count" but not "count timer". The paged search, in contrast, takes words in any order.
  EXPECT_TRUE(lib.store().app_infos("count timer", 10)->empty());
  // Only ASCII letters fold.
  EXPECT_TRUE(lib.store().app_infos("\u00E9t\u00E9", 10)->empty());
  // The query keeps the accented capitals and lowers only the t, which still folds to the T of the
  // title. With accented small letters, as in the check before, nothing is found.
  EXPECT_EQ(lib.store().app_infos("\u00C9t\u00C9", 10)->at(0).id, c);
  // Blanks only: every live app, up to the limit.
  auto blank = lib.store().app_infos(" \t ", 2);
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->size(), 2u);
  // Three live apps exist, so the limit 2 above cut the list, and here an empty text returns all
  // of them without bob's or the trashed one.
  EXPECT_EQ(lib.store().app_infos("", 10)->size(), 3u);
}

// Each revision is a hash over the listed values of one app, which lets a caller see which apps
// changed. It must move when a listed value moves and stay put otherwise.
TEST(AppListing, RevisionsChangeWithTheListedValuesOnly) {
  TestLibrary lib;
  add_foreign_and_trashed(lib);
  const auto second = app(lib, "Second", "b", 100);
  const auto first = app(lib, "First", "a", 100);
  auto before = lib.store().app_revs();
  ASSERT_TRUE(before) << before.error().message;
  ASSERT_EQ(before->size(), 2u);
  EXPECT_EQ((*before)[0].first, second);  // ascending id
  EXPECT_EQ((*before)[1].first, first);
  // Spells out the hashed text: title, prompt length, updated_at, use_count, last_used_at, public,
  // category, design_system, provider, language and completed, joined by bars. The prompt "b"
  // counts as 1, and unset category, design system and language leave their places empty. A change
  // in this order or in the separators changes the revision of every app.
  EXPECT_EQ((*before)[0].second, content_hash_hex("Second|1|100|0|100|0|||anthropic||0"));

  // One change for each of the eleven hashed values. The prompt goes from "a" to "ab" because its
  // length is what enters the hash, so the change has to move it from 1 to 2.
  const char* changes[] = {
      "title = 'x'",      "prompt = 'ab'",   "updated_at = 1",     "use_count = 1",
      "last_used_at = 1", "public = 1",      "category = 'games'", "design_system = 'paper'",
      "provider = NULL",  "language = 'fr'", "completed = 1"};
  for (const char* change : changes) {
    // The savepoint lets each change start from the same row. The store reads before the rollback
    // and has to see the uncommitted value. ROLLBACK TO undoes the update but leaves the savepoint
    // open, so RELEASE must follow before the next round.
    lib.exec("SAVEPOINT s; UPDATE apps SET " + std::string(change) + " WHERE id = " + std::to_string(first));
    auto after = lib.store().app_revs();
    lib.exec("ROLLBACK TO s; RELEASE s");
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)[0], (*before)[0]) << change;
    EXPECT_NE((*after)[1].second, (*before)[1].second) << change;
  }
  // The page text is not a listed value: new html with an untouched updated_at must leave both
  // revisions as they were.
  lib.exec("UPDATE apps SET html = '<p>new</p>' WHERE id = " + std::to_string(first));
  EXPECT_EQ(*lib.store().app_revs(), *before);
}

TEST(AppListing, ByIdsServesAtMost500LiveAppsOfTheOwner) {
  TestLibrary lib;
  add_foreign_and_trashed(lib);
  const auto bob = lib.integer("SELECT id FROM apps WHERE owner = 'bob'");
  const auto trashed = lib.integer("SELECT id FROM apps WHERE title = 'Trashed'");
  const auto a = app(lib, "A", "a", 100);
  const auto b = app(lib, "B", "b" + kArrow + "c", 300);

  // The request mixes a foreign id, a trashed one, one that does not exist and a repeated one.
  // None of these is an error: they drop out, the repeat gives one row, and the answer follows
  // last use (300, then 100) and not the order asked for.
  auto found = lib.store().apps_by_ids({a, bob, trashed, 424242, b, a});
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(ids_of(*found), (std::vector<std::int64_t>{b, a}));
  EXPECT_EQ((*found)[0].prompt, "b" + kArrow + "c");
  EXPECT_TRUE(lib.store().apps_by_ids({})->empty());

  // Fills in 500 consecutive ids starting at the first app, which is exactly the limit. Most of
  // them belong to no app, so only two rows come back; the 501st id then makes the call fail
  // outright instead of being cut off.
  std::vector<std::int64_t> many(500);
  std::iota(many.begin(), many.end(), a);
  auto most = lib.store().apps_by_ids(many);
  ASSERT_TRUE(most) << most.error().message;
  EXPECT_EQ(most->size(), 2u);
  many.push_back(1);
  auto too_many = lib.store().apps_by_ids(many);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message, "at most 500 apps can be asked for at once");
}

// The apps come in near pairs, so that a wildcard taken literally and one left active give
// different results. With an active % the query "100%" would also find "Budget 1000", and with an
// active _ "snake_case" would also find "snakeXcase".
TEST(AppsPage, SearchNeedsEveryWordInTitleOrChainWithUnicodeCaseAndLiteralWildcards) {
  TestLibrary lib;
  add_foreign_and_trashed(lib);
  app(lib, "CAF\u00C9 menu", "make a list" + kArrow + "add a Tool bar", 100);
  app(lib, "Budget 100%", "track spending", 200);
  app(lib, "Budget 1000", "track spending", 300);
  app(lib, "snake_case tool", "convert names", 400);
  app(lib, "snakeXcase", "convert names", 500);
  app(lib, "path C:\\temp", "files", 600);
  app(lib, "path C:/temp", "files", 700);
  app(lib, "\u03A3\u039F\u03A6\u039F\u03A3 quiz", "greek", 800);

  struct Case {
    std::string q;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {"caf\u00E9 TOOL", {"CAF\u00C9 menu"}},  // words across title and chain, any case
      {"tool caf\u00E9", {"CAF\u00C9 menu"}},  // any order
      {"100%", {"Budget 100%"}},               // % is literal
      {"snake_case", {"snake_case tool"}},     // _ is literal
      {"c:\\", {"path C:\\temp"}},             // \ is literal
      {"\u03C3\u03BF\u03C6\u03BF\u03C2", {"\u03A3\u039F\u03A6\u039F\u03A3 quiz"}},  // final sigma folds
      {"tool missing", {}},
  };
  for (const auto& c : cases) {
    AppsQuery q;
    q.q = c.q;
    auto page = lib.store().apps_page(q);
    ASSERT_TRUE(page) << c.q << ": " << page.error().message;
    EXPECT_EQ(titles_of(page->apps), c.titles) << c.q;
    // total counts the matches of the query, while all counts the owner's live apps whatever the
    // query is, hence the constant 8.
    EXPECT_EQ(page->total, c.titles.size()) << c.q;
    EXPECT_EQ(page->all, 8u) << c.q;
  }
  // A text of blanks only has no words, so no condition is left and all eight apps match.
  AppsQuery blank;
  blank.q = " \t\n ";
  EXPECT_EQ(lib.store().apps_page(blank)->total, 8u);
}

// Downloaded apps follow the person's own in every order: "Zed" was used last of all, at 900, and
// still comes after "ALPHA" at 100. The id, higher first, settles the remaining ties, which is why
// the app called tie stands before other.
TEST(AppsPage, FiltersAndOrdersWithOwnAppsFirst) {
  TestLibrary lib;
  add_foreign_and_trashed(lib);
  // Bob's app gets no category either, so the "other" filter would pick it up if the owner
  // condition were lost.
  lib.exec("UPDATE apps SET category = NULL WHERE owner = 'bob'");
  const auto none = app(lib, "beta", "x", 500, "use_count = 1, created_at = 10");
  const auto other = app(lib, "Alpha", "x", 100, "category = 'other', use_count = 5, created_at = 40");
  const auto removed = app(lib, "gamma", "x", 300, "category = 'retired', use_count = 5, created_at = 30");
  const auto games = app(lib, "delta", "x", 200, "category = 'games', use_count = 2, created_at = 20");
  const auto dl_new = app(lib, "Zed", "x", 900, "provider = 'shared', created_at = 99");
  const auto dl_old = app(lib, "yak", "x", 50, "provider = 'shared', category = 'Games', created_at = 98");
  const auto tie = app(lib, "ALPHA", "x", 100, "use_count = 5, created_at = 40");

  struct Case {
    std::string category, kind, sort;
    std::vector<std::int64_t> ids;
  };
  // An unknown sort or kind counts as not given, so "bogus" equals the default and "Mine" filters
  // nothing. In "used", three apps share the count 5: gamma leads with its last use at 300, then
  // the two at 100 go by id. "name" ignores case, which puts "yak" before "Zed". "other" gathers
  // apps without a category and those whose category is not known, such as 'retired'.
  const Case cases[] = {
      {"", "", "", {none, removed, games, tie, other, dl_new, dl_old}},
      {"", "", "bogus", {none, removed, games, tie, other, dl_new, dl_old}},
      {"", "", "newest", {tie, other, removed, games, none, dl_new, dl_old}},
      {"", "", "used", {removed, tie, other, games, none, dl_new, dl_old}},
      {"", "", "name", {tie, other, none, games, removed, dl_old, dl_new}},
      {"other", "", "", {none, removed, tie, other, dl_new, dl_old}},  // "Games" is no category
      {"games", "", "", {games}},                                      // exact, case included
      {"", "mine", "", {none, removed, games, tie, other}},
      {"", "downloaded", "", {dl_new, dl_old}},
      {"", "Mine", "", {none, removed, games, tie, other, dl_new, dl_old}},
  };
  for (const auto& c : cases) {
    AppsQuery q;
    q.category = c.category;
    q.kind = c.kind;
    q.sort = c.sort;
    auto page = lib.store().apps_page(q);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(ids_of(page->apps), c.ids) << c.category << "/" << c.kind << "/" << c.sort;
    EXPECT_EQ(page->total, c.ids.size());
    EXPECT_EQ(page->all, 7u);
    // No limit is given and the seven apps fit on one page, so there is no next offset.
    EXPECT_EQ(page->next, std::nullopt);
  }
}

TEST(AppsPage, PagesClampTheirSizeAndPointToTheNextOffset) {
  TestLibrary lib;
  add_foreign_and_trashed(lib);
  // Creates 1005 apps in one statement, five more than the largest page. App i was last used at i,
  // so the default order runs from "app 1005" downwards. The escaped bytes are the UTF-8 arrow
  // that separates requests, and the blank after them ends the last hex escape.
  lib.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1005) "
      "INSERT INTO apps(owner, prompt, prompt_norm, title, html, created_at, updated_at, last_used_at) "
      "SELECT owner(), 'first' || ' \xE2\x86\x92 ' || 'more', 'p', 'app ' || i, '', i, i, i FROM n");
  struct Case {
    std::optional<std::uint64_t> limit;
    std::uint64_t offset;
    std::size_t size;
    std::optional<std::uint64_t> next;
  };
  // A limit of 0 is raised to 1, and a missing or too large one becomes 1000. next is offset plus
  // page size while apps remain: 10 + 3 gives 13, but 1000 + 5 reaches the total of 1005 and gives
  // none. An offset past the end is an empty page, not an error.
  const Case cases[] = {
      {0, 0, 1, 1},
      {std::nullopt, 0, 1000, 1000},
      {5000, 0, 1000, 1000},
      {5, 1000, 5, std::nullopt},  // ends exactly at the last app
      {10, 1000, 5, std::nullopt},
      {10, 2000, 0, std::nullopt},  // past the end
      {3, 10, 3, 13},
  };
  for (const auto& c : cases) {
    AppsQuery q;
    q.limit = c.limit;
    q.offset = c.offset;
    auto page = lib.store().apps_page(q);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->apps.size(), c.size) << c.offset;
    EXPECT_EQ(page->next, c.next) << c.offset;
    EXPECT_EQ(page->total, 1005u);
    EXPECT_EQ(page->all, 1005u);
  }
  AppsQuery q;
  q.limit = 2;
  q.offset = 1;
  auto page = lib.store().apps_page(q);
  ASSERT_TRUE(page);
  // Offset 1 skips "app 1005". The prompt is "first" because a page, like a brief, carries only
  // the first request.
  EXPECT_EQ(titles_of(page->apps), (std::vector<std::string>{"app 1004", "app 1003"}));
  EXPECT_EQ(page->apps[0].prompt, "first");
  // The seven characters compared are the opening brace and the quoted key, so the apps must be
  // written first in the JSON.
  EXPECT_EQ(to_json(*page).dump().substr(0, 7), R"({"apps")");
}

// The statement the search used to be, on every live app of the owner.
std::vector<std::int64_t> scanned_search(TestLibrary& lib, const std::string& q) {
  // Adds one LIKE per word, all joined by AND. The parameter is pushed before its number is
  // written, so numbering starts at ?1: "menu tea" binds '%menu%' to ?1 and '%tea%' to ?2.
  // escape_like works together with the ESCAPE clause to keep % and _ in a word literal.
  std::string condition = "owner = owner() AND deleted_at IS NULL";
  std::vector<CellValue> params;
  for (const auto& word : search_words(q)) {
    params.push_back(cell_text("%" + escape_like(word) + "%"));
    condition +=
        " AND unicode_lower(title || ' ' || prompt) LIKE ?" + std::to_string(params.size()) + " ESCAPE '\\'";
  }
  std::vector<std::int64_t> ids;
  // Repeats the default order of apps_page, so the two must change together. For a NULL provider
  // the comparison yields NULL, which SQLite sorts before 0; coalesce makes it 0, so such an app
  // ranks with the person's own.
  for (const auto& row :
       lib.rows("SELECT id FROM apps WHERE " + condition +
                    " ORDER BY coalesce(provider = 'shared', 0), last_used_at DESC, id DESC",
                params))
    ids.push_back(*read_int(row, 0));
  return ids;
}

// Compares the indexed search with the scan, and not with lists written by hand, over scripts and
// letters whose case folding is uneven. Both sides must fold alike, or a query finds an app on one
// path and misses it on the other.
TEST(AppsPage, SearchThroughTheTrigramIndexFindsWhatTheScanFinds) {
  TestLibrary lib;
  add_foreign_and_trashed(lib);
  const std::string titles[][2] = {
      {"Caf\u00E9 Menu", "make a list"},
      {"CAFE sign", "plain letters"},
      {"\u00DCbersicht der Kosten", "Stra\u00DFe und STRA\u1E9EE"},
      {"\u03A3\u039F\u03A6\u039F\u03A3 quiz", "\u03C3\u03BF\u03C6\u03CC\u03C2 answers"},
      {"\u0130stanbul ferry", "D\u0130YARBAKIR I\u0307"},  // capital dotted I lowers to i + U+0307
      {"\u041C\u041E\u0421\u041A\u0412\u0410 metro", "\u043A\u0430\u0440\u0442\u0430"},
      {"\u6771\u4EAC timer", "\u30BF\u30A4\u30DE\u30FC"},
      {"IPA \uA7AB\u0250 sounds", "\u10D0\u10D1 \u1C90\u1C91 Mtavruli"},  // younger capitals
      {"Tic-tac-toe", "x\"o\" game 100%"},
      {"snake_case tool", "convert names" + kArrow + "add a pomodoro timer"},
      {"KELVIN \u212A scale", "\u2126hm"},
      {"ab", "cd ef"},
  };
  // Every third app, from index 0, is a downloaded one, so results also have to keep the person's
  // own apps first. The last-used times 100 to 111 are distinct and leave no ties.
  for (std::size_t i = 0; i < std::size(titles); ++i)
    app(lib, titles[i][0], titles[i][1], static_cast<std::int64_t>(100 + i),
        i % 3 == 0 ? "provider = 'shared'" : "");
  // Queries such as "ca", "b" and "a b" hold no run of three characters, so a trigram index has
  // nothing to look up for them, yet they must find the same apps as the scan. Others have quotes,
  // hyphens or % in them, which must reach the index as plain text.
  const std::string queries[] = {
      "caf\u00E9",
      "CAF\u00C9",
      "cafe",
      "caf",
      "ca",
      "menu caf\u00E9",
      "\u00FCbersicht",
      "UEBER",
      "stra\u00DFe",
      "stra\u00DF",
      "\u03C3\u03BF\u03C6\u03BF\u03C2",
      "\u03A3\u039F\u03A6",
      "\u03C3\u03BF\u03C6\u03CC\u03C2",
      "istanbul",
      "i\u0307stanbul",
      "stanbul",
      "diyarbaki",
      "bakiri",
      "i\u0307",
      "\u043C\u043E\u0441\u043A\u0432\u0430",
      "\u041A\u0410\u0420",
      "\u6771\u4EAC",
      "\u30BF\u30A4\u30DE",
      "\uA7AB",
      "\u025C\u0250",
      "\u10D0\u10D1",
      "\u1C90\u1C91",
      "mtavruli",
      "tic-tac",
      "\"o\"",
      "100%",
      "0%",
      "snake_",
      "pomodoro timer",
      "tool pomodoro",
      "\u212A",
      "kelvin k",
      "\u03C9hm",
      "ab",
      "b",
      "cd ef",
      "a b",
      "timer \u6771",
      "missing",
      "tooL",
  };
  for (const auto& q : queries) {
    AppsQuery query;
    query.q = q;
    auto page = lib.store().apps_page(query);
    ASSERT_TRUE(page) << q << ": " << page.error().message;
    const auto expected = scanned_search(lib, q);
    EXPECT_EQ(ids_of(page->apps), expected) << q;
    EXPECT_EQ(page->total, expected.size()) << q;
  }
  // The index follows a changed title and a removed app.
  const auto renamed = app(lib, "Weather board", "rain", 50);
  // Changes the title by plain SQL, without a call to the store, so the index has to follow the
  // table by itself. The old word must stop matching and the new one must start to.
  lib.exec("UPDATE apps SET title = 'Sunshine board' WHERE id = " + std::to_string(renamed));
  AppsQuery weather;
  weather.q = "weather";
  EXPECT_TRUE(lib.store().apps_page(weather)->apps.empty());
  weather.q = "sunshine";
  EXPECT_EQ(ids_of(lib.store().apps_page(weather)->apps), (std::vector<std::int64_t>{renamed}));
  lib.exec("DELETE FROM apps WHERE id = " + std::to_string(renamed));
  EXPECT_TRUE(lib.store().apps_page(weather)->apps.empty());
  // This stores no row: inserting the command into the column named like the table asks the
  // full-text index to check itself, and it raises an error if its structures disagree.
  lib.exec("INSERT INTO apps_trgm(apps_trgm) VALUES ('integrity-check')");
}

// The search reads its own copy of each app's lowered text and listed
// values; changes made through a connection that has none of the
// program's functions, trashing and changed owners must all reach it.
TEST(AppsPage, SearchFollowsChangesMadeWithoutTheProgramsFunctions) {
  // On the fresh library the two apps get the ids 1 and 2, which the SQL further down uses as
  // literals.
  TestLibrary lib;
  const auto tea = app(lib, "Tea timer", "steep" + kArrow + "add a bell", 10);
  const auto walk = app(lib, "Walk log", "steps", 20);
  // Runs one set of queries against the search and the scan after each step. It mixes words of two
  // letters with longer ones and has one for each text that appears later, such as the lowered
  // form of the new title. A failed ASSERT in here leaves only the lambda, not the test.
  const auto check = [&](const std::string& when) {
    for (const char* q : {"tea", "st", "bell", "walk", "\u00FCber", "timer log", "te"}) {
      AppsQuery query;
      query.q = q;
      auto page = lib.store().apps_page(query);
      ASSERT_TRUE(page) << when << ": " << page.error().message;
      EXPECT_EQ(ids_of(page->apps), scanned_search(lib, q)) << when << " / " << q;
      EXPECT_EQ(page->total, page->apps.size()) << when << " / " << q;
    }
  };
  check("at first");
  {
    // A bare connection knows neither owner() nor unicode_lower(), so anything the table runs on a
    // write must do without them or these statements fail. The busy timeout lets it wait up to
    // five seconds for a lock, since the library has the same file open.
    auto plain = Connection::open(lib.file().string());
    ASSERT_TRUE(plain);
    set_busy_timeout(*plain, 5000);
    for (const char* sql : {
             "UPDATE apps SET title = '\u00DCBER Walk' WHERE id = 2",
             "UPDATE apps SET prompt = prompt || ' and a timer', last_used_at = 99 WHERE id = 1",
             "INSERT INTO apps(owner, prompt, prompt_norm, title, html, created_at, updated_at, "
             "last_used_at) "
             "VALUES ('', 'BELL tower', 'p', 'Tower', '', 1, 1, 50)",
             "UPDATE apps SET deleted_at = 3 WHERE id = 1",
         })
      ASSERT_TRUE(execute_batch(*plain, sql)) << sql;
  }
  check("changed elsewhere");
  // Takes the app out of the trash and gives it to bob in one statement. It is live again but no
  // longer this owner's, so "tea" must not find it here.
  lib.exec("UPDATE apps SET deleted_at = NULL, owner = 'bob' WHERE id = " + std::to_string(tea));
  lib.exec("UPDATE apps SET provider = 'shared', title = 'Tea walk' WHERE id = " + std::to_string(walk));
  check("given away, downloaded and renamed");
  lib.exec("DELETE FROM apps WHERE title = 'Tower'");
  check("deleted");
  // Two apps are left, one of them bob's, and the copy must hold as many rows: a deleted app
  // leaves none behind and a foreign one keeps its own.
  EXPECT_EQ(lib.integer("SELECT count(*) FROM app_search_rows"), lib.integer("SELECT count(*) FROM apps"));
}

// The live count is compared with a fresh count(*) after each step, for both owners, because
// moving an app changes two counts at once. Own and bob's counts run 0/0, 2/1 after adding, 1/1
// trashed, 2/1 restored, 1/2 after the move and 0/2 after the delete.
TEST(AppsPage, LiveCountFollowsEveryChangeOfTheApps) {
  TestLibrary lib;
  auto bob = lib.store().for_owner("bob");
  const auto check = [&](const std::string& when) {
    for (auto* store : {&lib.store(), bob.get()}) {
      auto page = store->apps_page(AppsQuery{});
      ASSERT_TRUE(page) << when;
      const auto counted = lib.integer("SELECT count(*) FROM apps WHERE deleted_at IS NULL AND owner = ?1",
                                       {cell_text(store->owner())});
      EXPECT_EQ(page->all, static_cast<std::uint64_t>(counted)) << when << " for '" << store->owner() << "'";
      EXPECT_EQ(*store->count_apps(), counted) << when;
    }
  };
  check("empty");
  const auto a = *lib.store().insert_app("a timer", "Timer", "<p>t</p>", "anthropic", "m", "en");
  const auto b = *lib.store().insert_app("a quiz", "Quiz", "<p>q</p>", "anthropic", "m", "en");
  ASSERT_TRUE(bob->insert_app("bob's clock", "Clock", "<p>c</p>", "anthropic", "m", "en"));
  check("added");
  lib.exec("UPDATE apps SET deleted_at = 5 WHERE id = " + std::to_string(a));
  check("trashed");
  // The app is trashed already and only its deleted_at moves from 5 to 6, so the count must not go
  // down a second time.
  lib.exec("UPDATE apps SET deleted_at = 6 WHERE id = " + std::to_string(a));
  check("trashed again");
  lib.exec("UPDATE apps SET deleted_at = NULL WHERE id = " + std::to_string(a));
  check("restored");
  lib.exec("UPDATE apps SET owner = 'bob' WHERE id = " + std::to_string(b));
  check("given to another owner");
  ASSERT_TRUE(lib.store().delete_app(a));
  check("deleted");
  lib.exec("UPDATE apps SET deleted_at = 1 WHERE owner = 'bob'");
  lib.exec(
      "INSERT INTO apps(owner, prompt, prompt_norm, title, html, created_at, updated_at, last_used_at, "
      "deleted_at) VALUES ('', 'p', 'p', 'trashed from the start', 'h', 1, 1, 1, 3)");
  check("trashed rows");
  // Only trashed rows are left by now, two of bob's and one own, so clearing must not take
  // anything off counts that stand at zero.
  ASSERT_TRUE(bob->clear_apps());
  ASSERT_TRUE(lib.store().clear_apps());
  check("cleared");
}

// Reads the list in pages of seven and expects exactly the rows and order of the list read at
// once, for each mix of sort, kind and query. The 230 apps take 33 pages: 32 full ones and a last
// one of six.
TEST(AppsPage, NextPagesGoOnFromTheLastRowInEveryOrder) {
  TestLibrary lib;
  add_foreign_and_trashed(lib);
  // Ties in every order's columns, titles differing only in case, and
  // downloaded apps between the person's own.
  lib.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 230) "
      "INSERT INTO apps(owner, prompt, prompt_norm, title, html, provider, created_at, updated_at, "
      "last_used_at, use_count) SELECT owner(), 'timer ' || i, 'p', "
      "CASE WHEN i % 2 = 0 THEN 'App ' ELSE 'app ' END || (i % 17), '', "
      "CASE WHEN i % 4 = 0 THEN 'shared' ELSE 'anthropic' END, i % 13, i, i % 11, i % 3 FROM n");
  for (const char* sort : {"", "newest", "used", "name"})
    for (const char* kind : {"", "mine", "downloaded"})
      for (const char* q : {"", "timer 1"}) {
        AppsQuery query;
        query.sort = sort;
        query.kind = kind;
        query.q = q;
        auto whole = lib.store().apps_page(query);
        ASSERT_TRUE(whole);
        query.limit = 7;
        std::vector<std::int64_t> walked;
        // The bound of 100 pages is far above the 33 needed; it ends the walk if next never runs
        // out.
        for (int pages = 0; pages < 100; ++pages) {
          auto page = lib.store().apps_page(query);
          ASSERT_TRUE(page) << page.error().message;
          for (const auto& a : page->apps) walked.push_back(a.id);
          if (!page->next) break;
          query.offset = *page->next;
        }
        const auto all = ids_of(whole->apps);
        EXPECT_EQ(walked, all) << sort << "/" << kind << "/" << q;
        // An offset no page ended at is still served.
        query.offset = 12;
        // Clamps both ends to the length of the list, so a short result gives a short or empty
        // range and not an iterator past the end. The limit is still 7, so a page at offset 12
        // covers the positions 12 to 18.
        const auto at = [&](std::size_t n) {
          return all.begin() + static_cast<std::ptrdiff_t>(std::min(n, all.size()));
        };
        EXPECT_EQ(ids_of(lib.store().apps_page(query)->apps), std::vector<std::int64_t>(at(12), at(19)))
            << sort << "/" << kind << "/" << q;
      }

  // An app trashed while the person reads the first page moves nothing
  // under the next one: it goes on after the last app shown.
  AppsQuery query;
  query.limit = 5;
  auto first = lib.store().apps_page(query);
  ASSERT_TRUE(first && first->next);
  // Removing the first app moves the sixth from position 5 to 4. Counting five rows again would
  // skip it. The query carries nothing but the offset, so the store has to remember at which row
  // the page before it ended.
  lib.exec("UPDATE apps SET deleted_at = 9 WHERE id = " + std::to_string(first->apps[0].id));
  query.offset = *first->next;
  auto second = lib.store().apps_page(query);
  ASSERT_TRUE(second);
  query.offset = 0;
  query.limit = 9;
  const auto now = ids_of(lib.store().apps_page(query)->apps);
  // The fresh list has nine apps: four still live from the first page, then the five that the
  // second page must show.
  EXPECT_EQ(ids_of(second->apps), std::vector<std::int64_t>(now.begin() + 4, now.end()));
}

}  // namespace
}  // namespace doskel::store
