/*
 * Tests how a zip becomes a folder of library files: which entries are stored, skipped or reported
 * as failed, and when a drop is refused as a whole. Archives are built in memory by make_zip and,
 * where a test needs a false header, patched afterwards; they then go straight to
 * unzip_into_folder or through the vfile_drop_zip command. Outcomes are read both from the
 * returned report and from the store. A second drop under the same name lands in the same folder,
 * so the order of drops and deletions matters wherever one test unpacks several times.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "app/tests/support/zip_maker.hpp"
#include "app/commands/file_intake/archive_intake_commands.hpp"
#include "app/dispatch/raw_body_headers.hpp"
#include "app/state/events/events.hpp"
#include "app/library/intake/zip_unpack.hpp"
#include "store/files/file_rules.hpp"
#include "stored_tree.hpp"
#include "vfile_fixture.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;
using testing::make_zip;
using testing::stored_tree;
using testing::ZipItem;
using Tree = std::vector<std::string>;

// Offers two ways in: unzip calls the unpacker directly and hands back its report or error, while
// drop sends headers and a raw body through the dispatcher as a client would.
class ZipDrop : public testing::VfileFixture {
 protected:
  ZipDrop() {
    // Archive times are written through the local time zone.
    env.set("TZ", "UTC");
    ::tzset();
    // The dispatcher has to know vfile_drop_zip before drop can hand it a call.
    register_archive_intake_commands(dispatcher, {});
  }
  // The default sets only the size of one file, 25 * 1024 * 1024 = 26,214,400 bytes; the other
  // limits keep the defaults of ImportLimits.
  Result<ImportReport> unzip(const std::string& archive, const std::string& name = "Drop",
                             ImportLimits limits = {.file_bytes = 26'214'400}) {
    // No parent is given, so the drop folder is made at the top level of the library.
    return unzip_into_folder(*state.store, std::nullopt, name, archive, limits);
  }
  testing::Answer drop(std::map<std::string, std::string> headers, std::string body) {
    auto [call, future] = testing::make_call("vfile_drop_zip", json::object());
    // Set after the caller's headers arrive, so the session's token replaces an x-token a test may
    // have passed.
    headers["x-token"] = state.session_token;
    call.headers = std::move(headers);
    call.body = std::move(body);
    dispatcher.handle(std::move(call));
    // Blocks until the command has answered, so the store and the report can be checked as soon as
    // drop returns.
    return future.get();
  }
};

TEST_F(ZipDrop, ArchivesUnpackIntoTheirFolderLeavingOutWhatIsHiddenUnsafeOrLinked) {
  struct Case {
    const char* what;
    std::vector<ZipItem> items;
    Tree tree;
    // Only the start of the expected JSON: the folder id is known after the drop, so the check
    // adds it and the closing brace.
    const char* report;
  };
  // Two ways of leaving an entry out are told apart here. Hidden names, __MACOSX, climbing or
  // absolute paths and links leave skipped at 0, while kinds the store refuses are counted:
  // report.pdf and DSC_1.NEF give skipped 2 and list.csv gives added 1. In the trees a folder ends
  // with a slash and a file does not.
  const Case cases[] = {
      {"one wrapping folder is the drop folder itself",
       {{"Photos/"}, {"Photos/a.txt", "a"}, {"Photos/sub/b.jpg", "\xFF\xD8\xFF"}},
       {"Drop/", "Drop/a.txt", "Drop/sub/", "Drop/sub/b.jpg"},
       R"({"added":2,"duplicates":0,"failed":[],"skipped":0)"},
      {"a file beside the folder keeps it",
       {{"a.txt", "a"}, {"Photos/b.jpg", "\xFF\xD8\xFF"}},
       {"Drop/", "Drop/Photos/", "Drop/Photos/b.jpg", "Drop/a.txt"},
       R"({"added":2,"duplicates":0,"failed":[],"skipped":0)"},
      {"resource forks, hidden names, climbing and absolute names and links count nowhere",
       {{"__MACOSX/._a.txt", "x"},
        {".DS_Store", "x"},
        {"../notes.txt", "x"},
        {"..\\up.txt", "x"},
        {"/abs.txt", "x"},
        {".hidden/a.txt", "x"},
        {"docs/.secret.txt", "x"},
        {"link.txt", "/etc/passwd", true},
        {"kept.md", "# kept"}},
       {"Drop/", "Drop/kept.md"},
       R"({"added":1,"duplicates":0,"failed":[],"skipped":0)"},
      {"kinds the store refuses are skipped, a raw photo among them",
       {{"report.pdf", "%PDF"}, {"DSC_1.NEF", "II*"}, {"list.csv", "a,b"}},
       {"Drop/", "Drop/list.csv"},
       R"({"added":1,"duplicates":0,"failed":[],"skipped":2)"},
      {"an archive with nothing usable still makes its folder",
       {{"__MACOSX/"}, {".git/config", "x"}},
       {"Drop/"},
       R"({"added":0,"duplicates":0,"failed":[],"skipped":0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto report = unzip(make_zip(c.items));
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(stored_tree(*state.store), c.tree);
    // Compares the dumped text and not the parsed values, so the order of the keys is checked too,
    // with folder last.
    EXPECT_EQ(import_report_json(*report).dump(),
              std::string(c.report) + R"(,"folder":)" + std::to_string(report->folder) + "}");
    // The next case drops into a folder of the same name; without this deletion its tree would
    // still hold the files of this one.
    ASSERT_TRUE(state.store->vfolder_delete(report->folder));
  }
}

TEST_F(ZipDrop, LimitsHoldWhateverTheArchiveDeclares) {
  const std::uint64_t limit = 1000;
  // The entries are taken in this order. a.txt (400) and full.txt (1000) bring the total to 1400
  // of 1500 bytes, so b.txt and sub/c.txt, which would make it 1800, fail. Those six use up
  // max_files, failed ones included, so d.txt is skipped although its single byte would still fit.
  std::string archive = make_zip({{"a.txt", std::string(400, 'a')},
                                  {"liar.txt", std::string(limit + 500, 'l')},
                                  {"big.txt", std::string(limit + 1, 'b')},
                                  {"full.txt", std::string(limit, 'f')},
                                  {"b.txt", std::string(400, 'b')},
                                  {"sub/c.txt", std::string(400, 'c')},
                                  {"d.txt", "d"},
                                  {"e.pdf", "%PDF"}});
  // The header now claims 10 bytes for 1500, so the limit of 1000 can only be kept by counting
  // what is really unpacked.
  testing::declare_size(archive, "liar.txt", 10);
  const auto report = unzip(archive, "Drop", {.file_bytes = limit, .max_files = 6, .archive_bytes = 1500});
  ASSERT_TRUE(report) << report.error();
  // The message gives sizes in whole megabytes, so a limit of 1000 bytes reads as 0 MB.
  const std::string too_large = "File is too large (0 MB); the limit is 0 MB.";
  EXPECT_EQ(report->failed, (std::vector<std::string>{"liar.txt: " + too_large, "big.txt: " + too_large,
                                                      "b.txt: The zip unpacks to too much.",
                                                      "sub/c.txt: The zip unpacks to too much."}));
  EXPECT_EQ(report->added, 2);
  EXPECT_EQ(report->skipped, 2);  // the seventh file and the PDF
  // There is no sub/ in the tree: a folder whose only file failed is not made.
  EXPECT_EQ(stored_tree(*state.store), (Tree{"Drop/", "Drop/a.txt", "Drop/full.txt"}));
}

TEST_F(ZipDrop, StoredBytesAreTheEntrysWhicheverWayItsDeclaredSizeLies) {
  // Gives bytes that repeat every 251 positions; with step 7 they run 0, 7, 14 and reach 252 % 251
  // = 1 at index 36. As 251 is an odd prime, a block shifted by a power of two does not match, so
  // lost or misplaced chunks show up in the comparison.
  const auto varied = [](std::size_t size, int step) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = char((i * std::size_t(step)) % 251);
    return text;
  };
  struct Case {
    const char* name;
    std::string bytes;
    // Without a value the entry keeps the true size that make_zip wrote.
    std::optional<std::uint32_t> declared;
  };
  const Case cases[] = {{"under.txt", varied(200'000, 7), 10},
                        {"honest.txt", varied(70'000, 5), std::nullopt},
                        {"empty.txt", "", std::nullopt}};
  std::vector<ZipItem> items;
  for (const auto& c : cases) items.push_back({c.name, c.bytes});
  // An entry shorter than it claims is the reader's failure, whatever room
  // its claim had made.
  items.push_back({"over.txt", varied(30, 3)});
  std::string archive = make_zip(items);
  for (const auto& c : cases)
    if (c.declared) testing::declare_size(archive, c.name, *c.declared);
  testing::declare_size(archive, "over.txt", 150'000);
  const auto report = unzip(archive);
  ASSERT_TRUE(report) << report.error();
  // Claiming too little is no failure: under.txt says 10 bytes, holds 200,000 and is stored whole.
  // Claiming too much is one, as the data ends before the promised size.
  EXPECT_EQ(report->failed, std::vector<std::string>{"over.txt: " + std::string(kZipEntryDamagedText)});
  const auto files = state.store->vfile_folder(report->folder);
  // Exactly as many files as cases, so the failed over.txt left nothing behind and the empty file
  // was stored as a file of its own.
  ASSERT_TRUE(files && files->size() == std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = std::ranges::find(*files, std::string(c.name), &store::VFile::name);
    ASSERT_NE(file, files->end());
    const auto data = state.store->vfile_data(file->id);
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), c.bytes);
    // The size on record comes from the unpacked bytes, 200,000 for under.txt and not the declared
    // 10.
    EXPECT_EQ(file->size, std::int64_t(c.bytes.size()));
  }
}

// Enough files that several batches are stored while later entries are
// still being inflated, so that late failures meet a drop well under way.
TEST_F(ZipDrop, LateFailuresMeetTheFilesBeforeThemAlreadyStored) {
  constexpr int kEarly = 2600;
  std::vector<ZipItem> items;
  for (int i = 0; i < kEarly; ++i) items.push_back({"f" + std::to_string(i) + ".txt", std::to_string(i)});
  items.push_back({"late/over.txt", "short"});
  items.push_back({"late/kept.txt", "kept"});
  std::string archive = make_zip(items);
  testing::declare_size(archive, "late/over.txt", 150'000);

  std::vector<std::size_t> done;
  // The callback appends to done without a lock, so this test relies on progress being reported by
  // one thread at a time and on no call coming after the function returns.
  const auto report = unzip_into_folder(*state.store, std::nullopt, "Drop", archive,
                                        {.file_bytes = 26'214'400}, [&](std::size_t at, std::size_t total) {
                                          EXPECT_EQ(total, std::size_t(kEarly + 2));
                                          done.push_back(at);
                                        });
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->failed, std::vector<std::string>{"late/over.txt: " + std::string(kZipEntryDamagedText)});
  EXPECT_EQ(report->added, kEarly + 1);
  ASSERT_EQ(done.size(), std::size_t(kEarly + 2));
  // Failed entries count as done as well, so the numbers run from 1 to 2602 although 2601 files
  // were added.
  EXPECT_TRUE(std::ranges::is_sorted(done) && done.front() == 1 && done.back() == done.size());
  const auto late = state.store->vfile_list("kept.txt", "", "", 10);
  ASSERT_TRUE(late && late->size() == 1);
  EXPECT_EQ(state.store->vfile_data((*late)[0].id), (store::Bytes{'k', 'e', 'p', 't'}));

  // A folder the store will not make ends the drop with its error: what came
  // before it is stored, nothing after it, and the unpacking ahead stops.
  items.insert(items.end() - 1, ZipItem{"   /"});
  items.push_back({"after/x.txt", "x"});
  // This archive is built anew from the items and not patched, so late/over.txt states its true
  // size here. The blank folder name, placed just before late/kept.txt, is what ends the drop.
  const auto ended = unzip(make_zip(items), "Ended");
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), store::kBadEntryNameText);
  const auto folders = state.store->vfolders();
  ASSERT_TRUE(folders);
  const auto folder = std::ranges::find(*folders, std::string("Ended"), &store::VFolder::name);
  ASSERT_NE(folder, folders->end());
  const auto stored = state.store->vfile_folder(folder->id);
  ASSERT_TRUE(stored);
  // The 2600 files ahead of the bad folder stay although the call returned an error, so a failed
  // drop does not mean an untouched library.
  EXPECT_EQ(stored->size(), std::size_t(kEarly));
}

TEST_F(ZipDrop, TheSameArchiveTwiceFillsTheSameFolderWithDuplicates) {
  // The time is an even number of seconds because a zip's basic time field counts in steps of two;
  // an odd one could come back changed.
  const std::string archive = make_zip({{"Trip/a.txt", "a", false, 1'600'000'000}, {"Trip/x/b.csv", "b"}});
  const auto first = unzip(archive);
  const auto second = unzip(archive);
  ASSERT_TRUE(first && second);
  // The folder is found again by its name, so a repeated drop adds no second Drop beside the
  // first.
  EXPECT_EQ(second->folder, first->folder);
  EXPECT_EQ(
      import_report_json(*second).dump(),
      R"({"added":0,"duplicates":2,"failed":[],"skipped":0,"folder":)" + std::to_string(first->folder) + "}");
  const auto files = state.store->vfile_list("a.txt", "", "", 10);
  ASSERT_TRUE(files && files->size() == 1);
  EXPECT_EQ((*files)[0].original_modified_at, 1'600'000'000);

  // Starts with the signature of a real entry but has no directory behind it, so the archive is
  // refused as a whole and the tree from the first drop stays as it was.
  const auto damaged = unzip("PK\x03\x04 not really");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(), "This is not a zip file, or it is damaged.");
  EXPECT_EQ(stored_tree(*state.store), (Tree{"Drop/", "Drop/a.txt", "Drop/x/", "Drop/x/b.csv"}));
}

// A damaged entry is named with a sentence, whatever the reader's own word
// for it; an empty drop is no archive and makes no folder.
TEST_F(ZipDrop, DamagedEntriesAndEmptyDropsSayWhatIsWrong) {
  // Stored data read as deflated, or deflated data read as stored.
  const auto swap_method = [](std::string& archive) {
    // A zip states the compression method twice, in the central directory record and in the local
    // header before the data. Both are changed so that they still agree with each other. Taking
    // the first match is enough because the archive has one entry.
    for (const std::string& signature : {std::string("PK\x01\x02", 4), std::string("PK\x03\x04", 4)}) {
      const std::size_t at = archive.find(signature);
      ASSERT_NE(at, std::string::npos);
      // The method field lies 10 bytes into a central record and 8 bytes into a local header. Its
      // low byte is 8 for deflated and 0 for stored data, and the next line swaps the two.
      const std::size_t field = at + (signature[2] == '\x01' ? 10 : 8);
      archive[field] = archive[field] == 8 ? char(0) : char(8);
    }
  };
  std::string swapped_method = make_zip({{"n51.txt", std::string(4000, 'n')}});
  swap_method(swapped_method);
  std::string lying_size = make_zip({{"n51.txt", "short"}});
  testing::declare_size(lying_size, "n51.txt", 150'000);
  for (const std::string* archive : {&swapped_method, &lying_size}) {
    const auto report = unzip(*archive, "Damaged");
    // A damaged entry does not fail the drop: the call succeeds and the entry is named in the
    // report.
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->failed, std::vector<std::string>{"n51.txt: " + std::string(kZipEntryDamagedText)});
  }

  const auto empty = unzip("", "Empty");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), kNotAZipText);
  const auto folders = state.store->vfolders();
  ASSERT_TRUE(folders);
  EXPECT_EQ(std::ranges::count(*folders, std::string("Empty"), &store::VFolder::name), 0);
}

// A drop cut short by the program's end leaves its folder saying so: the
// folder carries the mark while files go in, and loses it once the drop
// has ended, however it ended.
TEST_F(ZipDrop, TheFolderSaysItIsIncompleteUntilTheDropEnds) {
  // Answers an empty list when the store cannot be read, which then fails the comparisons below
  // instead of dereferencing an error.
  const auto folder_names = [&] {
    std::vector<std::string> names;
    if (const auto folders = state.store->vfolders())
      for (const auto& folder : *folders) names.push_back(folder.name);
    return names;
  };
  std::vector<std::vector<std::string>> during;
  // The callback queries the store in the middle of the drop, which is how the folder's temporary
  // name becomes visible to the test.
  const auto report = unzip_into_folder(
      *state.store, std::nullopt, "Trip", make_zip({{"a.txt", "a"}, {"b.txt", "b"}}),
      {.file_bytes = 26'214'400}, [&](std::size_t, std::size_t) { during.push_back(folder_names()); });
  ASSERT_TRUE(report) << report.error();
  ASSERT_FALSE(during.empty());
  EXPECT_EQ(during.front(), std::vector<std::string>{"Trip" + std::string(kIncompleteDropSuffix)});
  EXPECT_EQ(folder_names(), std::vector<std::string>{"Trip"});
}

TEST_F(ZipDrop, TheDropCommandNamesItsFolderAfterTheArchiveAndReportsProgress) {
  // The header is percent-decoded first and then turned into a folder name, so the path and the
  // last .zip, in either case, are cut from the decoded text. A name with nothing left, such as
  // two spaces before .zip, becomes Unzipped, and Holiday.Photos.zip loses only its last part.
  for (const auto& [name, folder] :
       std::vector<std::pair<std::string, std::string>>{{"Holiday.Photos.zip", "Holiday.Photos"},
                                                        {".zip", "Unzipped"},
                                                        {"", "Unzipped"},
                                                        {"C:\\Users\\a\\Summer%20Trip.ZIP", "Summer Trip"},
                                                        {"%20%20.zip%20", "Unzipped"},
                                                        {"notes", "notes"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(zip_folder_name(decode_header_name(name)), folder);
  }

  std::vector<json> events;
  std::mutex lock;
  const auto id = event_hub().listen("files://progress", [&](const json& payload) {
    std::lock_guard held(lock);
    events.push_back(payload);
  });
  const std::int64_t parent = add_folder("Inbox");
  const auto answer =
      drop({{"x-name", "Holiday.Photos.zip"}, {"x-folder", std::to_string(parent)}, {"x-progress", "z1"}},
           make_zip({{"a.txt", "a"}, {"b.pdf", "b"}, {"c/d.md", "d"}}));
  // The listener refers to events and lock on this stack frame, so it is removed before the first
  // ASSERT that could leave the test early.
  event_hub().unlisten(id);
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value["added"], 2);
  EXPECT_EQ(answer.value["skipped"], 1);
  EXPECT_EQ(stored_tree(*state.store), (Tree{"Inbox/", "Inbox/Holiday.Photos/", "Inbox/Holiday.Photos/a.txt",
                                             "Inbox/Holiday.Photos/c/", "Inbox/Holiday.Photos/c/d.md"}));
  {
    std::lock_guard held(lock);
    ASSERT_EQ(events.size(), 3u);
    // The x-progress header comes back as the id, and the skipped b.pdf counts as done, so three
    // files end at 3 of 3.
    EXPECT_EQ(events[2], (json{{"id", "z1"}, {"done", 3}, {"total", 3}}));
  }

  // A folder header that does not read as a number means the top level.
  const auto top = drop({{"x-name", "x.zip"}, {"x-folder", ""}}, make_zip({{"a.txt", "a"}}));
  ASSERT_TRUE(top.ok) << top.value;
  EXPECT_EQ(state.store->vfolders()->size(), 4u);
  EXPECT_FALSE(state.store->vfolders()->back().parent_id);
}

// Archives shaped to cost the library far more than their size: each is
// refused whole with its reason before the drop folder is made, so nothing
// of it is left to clean up.
TEST_F(ZipDrop, ArchivesShapedToFloodTheLibraryAreRefusedWhole) {
  // nested(2) gives "d0/d1/", a path of the given depth ending in a slash.
  const auto nested = [](int levels) {
    std::string path;
    for (int i = 0; i < levels; ++i) path += "d" + std::to_string(i) + "/";
    return path;
  };
  std::string two_thousand;
  for (int i = 0; i < 2000; ++i) two_thousand += "a/";
  std::vector<ZipItem> folder_flood;
  // Runs to 5000 inclusive, which makes 5001 folders, one more than is allowed.
  for (int i = 0; i <= 5000; ++i) folder_flood.push_back({"f" + std::to_string(i) + "/"});
  std::vector<ZipItem> implied_flood;
  for (int i = 0; i <= 5000; ++i) implied_flood.push_back({"f" + std::to_string(i) + "/x.md", "x"});
  const std::string too_deep = "The zip's folders are nested more than 64 deep.";
  const std::string too_many = "The zip holds more than 5,000 folders.";
  const std::string shared = "The zip is damaged: some of its entries share the same data.";
  struct Case {
    const char* what;
    std::string archive;
    std::string error;
  };
  // top.txt beside the nested folders keeps d0 from being taken as the drop folder itself, which
  // would leave one level fewer to count. The last archive has 299 added records next to the
  // original, so one stream of 100,000 bytes would unpack to 30,000,000.
  const Case cases[] = {
      {"2,000 nested folders in one file's path", make_zip({{two_thousand + "x.txt", "x"}}), too_deep},
      {"65 levels of folder entries", make_zip({{nested(65)}, {"top.txt", "t"}}), too_deep},
      {"5,001 folder entries", make_zip(folder_flood), too_many},
      {"5,001 folders that files imply", make_zip(implied_flood), too_many},
      {"300 central records at one stream",
       testing::share_one_stream(make_zip({{"f000.txt", std::string(100'000, 'z')}}), 299), shared},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto report = unzip(c.archive);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), c.error);
    EXPECT_EQ(stored_tree(*state.store), Tree{});
  }

  // At the limits the tree is stored whole, one folder per level, and goes
  // again with its drop folder.
  const auto deepest = unzip(make_zip({{nested(64) + "x.txt", "x"}, {"top.txt", "t"}}));
  ASSERT_TRUE(deepest) << deepest.error();
  EXPECT_EQ(deepest->added, 2);
  // 64 nested folders and the drop folder around them.
  EXPECT_EQ(state.store->vfolders()->size(), 65u);
  const auto widest =
      unzip(make_zip(std::vector<ZipItem>(folder_flood.begin(), folder_flood.end() - 1)), "Wide");
  ASSERT_TRUE(widest) << widest.error();
  EXPECT_EQ(state.store->vfolders()->size(), 65u + 5001u);
  ASSERT_TRUE(state.store->vfolder_delete(deepest->folder));
  ASSERT_TRUE(state.store->vfolder_delete(widest->folder));
  EXPECT_EQ(stored_tree(*state.store), Tree{});
}

TEST_F(ZipDrop, NamesKeepNoLineBreaksOrBidiControls) {
  // Control characters become their visible symbols, found by adding the code to U+2400: a line
  // feed (0A) turns into U+240A and a tab (09) into U+2409. Direction marks are spelled out, as in
  // <U+202E>. Both entries under the folder with the line feed must still meet in one folder, and
  // ordinary letters beyond ASCII stay as they are.
  const auto report = unzip(make_zip({{"Re\nports/\u202Eexe.txt", "x"},
                                      {"Re\nports/a\r\nb\u2066.md", "y"},
                                      {"plain Ünïcode 写真.txt", "z"}}),
                            zip_folder_name("Pho\ttos\u200F.zip"));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(stored_tree(*state.store), (Tree{"Pho\u2409tos<U+200F>/", "Pho\u2409tos<U+200F>/Re\u240Aports/",
                                             "Pho\u2409tos<U+200F>/Re\u240Aports/<U+202E>exe.txt",
                                             "Pho\u2409tos<U+200F>/Re\u240Aports/a\u240D\u240Ab<U+2066>.md",
                                             "Pho\u2409tos<U+200F>/plain Ünïcode 写真.txt"}));
}

}  // namespace
}  // namespace doskel::app
