/*
 * Checks the rules applied to file entries: which names and upload kinds are accepted, how sizes
 * are limited and worded, and which MIME type a name gets. It also covers how names and folders
 * are shown to a reader. Refusals are compared by their full message, so a change of wording
 * breaks these tests.
 */
#include "store/files/file_rules.hpp"

#include <gtest/gtest.h>

namespace doskel::store {
namespace {

TEST(FileRules, EntryNames) {
  // White space beyond ASCII counts as blank too, here the ideographic space U+3000.
  for (const char* bad : {"", "   ", "\t\u3000", ".", "..", "a/b", "a\\b", "/"}) {
    auto checked = check_entry_name(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().message, "A name cannot be empty, `.` or `..`, or contain `/` or `\\`.");
  }
  // Dots are compared with the name as it stands, without trimming, so ` ..` and `...` pass
  // although `..` does not.
  for (const char* good : {"...", " ..", "  Reports  ", "Ünïcode", "a.b"})
    EXPECT_TRUE(check_entry_name(good)) << good;
}

TEST(FileRules, NamesFromOutsideShowWhatCouldHideOrReorderThem) {
  // ASCII control characters become their picture, U+2400 plus the code, so a newline (0x0A) shows
  // as U+240A; DEL is U+2421. Characters without a picture are spelled out as `<U+202E>`. In
  // broken UTF-8, FF and C3 give one U+FFFD each, while the cut sequence E2 80 gives a single one.
  // The name with a zero byte needs its length of 8, or the string would end at `nul`.
  const std::pair<std::string, std::string> cases[] = {
      {"a\nb.txt", "a\u240Ab.txt"},
      {"a\r\n\t.txt", "a\u240D\u240A\u2409.txt"},
      {std::string("nul\0.txt", 8), "nul\u2400.txt"},
      {"esc\x1b[31m.txt", "esc\u241B[31m.txt"},
      {"del\x7f.txt", "del\u2421.txt"},
      {"c1\u0085.txt", "c1<U+0085>.txt"},
      {"\u202Egnp.txt", "<U+202E>gnp.txt"},
      {"\u202A\u202B\u202C\u202D", "<U+202A><U+202B><U+202C><U+202D>"},
      {"\u2066\u2067\u2068\u2069", "<U+2066><U+2067><U+2068><U+2069>"},
      {"\u200E\u200F\u061C", "<U+200E><U+200F><U+061C>"},
      {"line\u2028para\u2029.md", "line<U+2028>para<U+2029>.md"},
      {"bad\xFF\xC3.txt", "bad\uFFFD\uFFFD.txt"},
      {"cut\xE2\x80.txt", "cut\uFFFD.txt"},
      // Ordinary names, joined emoji and right-to-left text among them,
      // stay as they are.
      {"Report 2024 (final).xlsx", "Report 2024 (final).xlsx"},
      {"  Ünïcode 写真 ", "  Ünïcode 写真 "},
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467.png", "\U0001F468\u200D\U0001F469\u200D\U0001F467.png"},
      {"\u05E9\u05DC\u05D5\u05DD.txt", "\u05E9\u05DC\u05D5\u05DD.txt"},
      {"<U+202E>.txt", "<U+202E>.txt"},
  };
  for (const auto& [name, shown] : cases) {
    EXPECT_EQ(visible_entry_name(name), shown) << name;
    // Showing a name twice must change nothing more, so the replacements must not themselves be
    // replaced.
    EXPECT_EQ(visible_entry_name(shown), shown) << shown;
  }
}

TEST(FileRules, UploadKinds) {
  // Case is ignored and only the part after the last dot of the last path component counts, so the
  // dot in `dir.v2` does not matter. `..png` has an extension, but `.png` below is a bare name
  // without one.
  for (const char* good : {"Photo.JPG", "notes.MD", "a.png", "scan.tiff", "x.heic", "sheet.xlsm", "data.csv",
                           "dir.v2/pic.webp", "..png"})
    EXPECT_TRUE(check_upload_kind(good)) << good;
  for (const char* bad :
       {"report.pdf", "archive.zip", "data.json", "README", ".png", "pic.png/", "a.jpg.exe"}) {
    auto checked = check_upload_kind(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().message, "Only images, text (txt, md, csv) and Excel files can be added.");
  }
}

TEST(FileRules, SizesAndTheirTexts) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 MB"},          {52428, "0 MB"},     {52429, "0.1 MB"},       {1048576, "1 MB"},
      {1310720, "1.2 MB"},  {1572864, "1.5 MB"}, {26214400, "25 MB"},     {3670016, "3.5 MB"},
      {10433331, "9.9 MB"}, {10433332, "10 MB"}, {1073741824, "1024 MB"},
  };
  // Sizes are rounded to a tenth of 1048576 bytes and a trailing `.0` is dropped: 52428 is just
  // under 0.05 and gives 0, 52429 gives 0.1. The tie 1.25 goes to 1.2, and 10433332, just over
  // 9.95, gives 10.
  for (const auto& c : cases) EXPECT_EQ(megabytes_text(c.bytes), c.text) << c.bytes;

  // The limit itself is still allowed.
  EXPECT_TRUE(check_file_size(26214400, 26214400));
  EXPECT_TRUE(check_file_size(0, 0));
  // One byte too many is refused, though rounding makes both sizes in the message read 25 MB.
  auto over = check_file_size(26214401, 26214400);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "File is too large (25 MB); the limit is 25 MB.");
  EXPECT_EQ(check_file_size(1572864, 1048576).error().message,
            "File is too large (1.5 MB); the limit is 1 MB.");
}

TEST(FileRules, MimeTypes) {
  struct Case {
    const char* name;
    const char* mime;
  } cases[] = {
      {"Budget.XLSX", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"scan.tif", "image/tiff"},
      {"scan.tiff", "image/tiff"},
      {"favicon.ico", "image/x-icon"},
      {"letter.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"old.doc", "application/msword"},
      {"deck.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"config.YML", "application/yaml"},
      {"song.flac", "audio/flac"},
      {"clip.mov", "video/quicktime"},
      {"photo.JPEG", "image/jpeg"},
      {"drawing.svg", "image/svg+xml"},
      {"notes.md", "text/plain"},
      {"table.csv", "text/csv"},
      {"page.htm", "text/html"},
      {"doc.pdf", "application/pdf"},
      {"voice.wav", "audio/wav"},
      {"movie.webm", "video/webm"},
      {"Makefile", "application/octet-stream"},
      {"archive.7z", "application/octet-stream"},
      {".bashrc", "application/octet-stream"},
  };
  // Extensions match in either case; an unknown one, none at all or a name like `.bashrc` falls
  // back to `application/octet-stream`.
  for (const auto& c : cases) EXPECT_EQ(mime_for_name(c.name), c.mime) << c.name;
  // The store's own table extends the common one, not the other way round.
  EXPECT_EQ(mime_from_extension("scan.tif"), "application/octet-stream");
  EXPECT_EQ(mime_from_extension("log.LOG"), "text/plain");
}

TEST(FileRules, FileJsonShowsTheFolderName) {
  VFile file;
  file.id = 3;
  file.name = "a.png";
  file.folder_id = 7;
  // The id is replaced by the name looked up in the map. An id missing from the map and a file
  // without a folder both show an empty name.
  auto shown = vfile_json(file, {{7, "Holiday"}});
  EXPECT_FALSE(shown.contains("folder_id"));
  EXPECT_EQ(shown["folder"], "Holiday");
  EXPECT_EQ(shown["name"], "a.png");
  EXPECT_EQ(vfile_json(file, {})["folder"], "");
  file.folder_id.reset();
  EXPECT_EQ(vfile_json(file, {{7, "Holiday"}})["folder"], "");
}

}  // namespace
}  // namespace doskel::store
