#include "core/publishing/page_format.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "base/sha256.hpp"
#include "base/text/base64.hpp"
#include "source_tree.hpp"

namespace doskel::core::publishing {
namespace {

using ojson = nlohmann::ordered_json;

std::string page_fixture(const std::string& name) {
  std::ifstream in(doskel::testing::source_dir() + "/core/tests/data/pictures/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

PagePicture stored(std::int64_t id, std::string name, std::string bytes, std::int64_t created = 100) {
  return {StoredPictureOrigin{id, created}, std::move(name),
          std::make_shared<const std::string>(std::move(bytes))};
}

PagePicture in_folder(std::string folder, std::string path, std::string bytes, std::int64_t modified = 7) {
  std::string name = folder + "/" + path;
  return {FolderPictureOrigin{std::move(folder), std::move(path), modified}, std::move(name),
          std::make_shared<const std::string>(std::move(bytes))};
}

PagePicture from_web(std::string url, std::string bytes) {
  std::string name = url;
  return {WebPictureOrigin{std::move(url)}, std::move(name),
          std::make_shared<const std::string>(std::move(bytes))};
}

// The block of a page: the JSON after the script element's opening tag.
ojson block_of(const std::string& page, const std::string& html) {
  const std::string open = "\n<script type=\"application/json\" id=\"doskel-files\">";
  EXPECT_TRUE(page.starts_with(html + open)) << page.substr(0, 200);
  EXPECT_TRUE(page.ends_with("</script>\n"));
  const std::string json = page.substr(
      html.size() + open.size(), page.size() - html.size() - open.size() - std::string("</script>\n").size());
  return ojson::parse(json);
}

// `count` stored records of the given cleaned sizes, each its own digest
// unless `digest_of` says otherwise.
SitePictures stored_records(std::size_t count, std::uint64_t size,
                            const std::function<std::string(std::size_t)>& digest_of = {}) {
  SitePictures records;
  for (std::size_t i = 0; i < count; ++i)
    records.stored.push_back({std::int64_t(i), "p" + std::to_string(i), "image/png", size, 0,
                              digest_of ? digest_of(i) : sha256_hex(std::to_string(i))});
  return records;
}

TEST(PageFormat, SiteFilesAreCleanedHashedAndUploadedOncePerDigest) {
  const std::string tagged = page_fixture("tagged.png");
  const std::string kept = page_fixture("kept.png");
  const std::string jpg = page_fixture("tagged.jpg");
  auto prepared =
      prepare_site_files({stored(4, "a.png", tagged, 11), in_folder("Photos", "b/c.png", kept, 12),
                          from_web("https://example.org/x.jpg", jpg), stored(5, "d.png", kept)});
  ASSERT_TRUE(prepared) << prepared.error();
  const std::string png_digest = sha256_hex(kept);
  const std::string jpg_digest = sha256_hex(page_fixture("kept.jpg"));

  // Equal cleaned bytes: one blob, every record naming it.
  ASSERT_EQ(prepared->blobs.size(), 2u);
  EXPECT_EQ(prepared->blobs[0].sha256, png_digest);
  EXPECT_EQ(prepared->blobs[0].bytes, kept);
  EXPECT_EQ(prepared->blobs[1].sha256, jpg_digest);
  EXPECT_EQ(prepared->blobs[1].mime, "image/jpeg");
  EXPECT_EQ(prepared->stored,
            (std::vector<StoredPictureRecord>{{4, "a.png", "image/png", kept.size(), 11, png_digest},
                                              {5, "d.png", "image/png", kept.size(), 100, png_digest}}));
  EXPECT_EQ(
      prepared->folders,
      (std::vector<FolderPictureRecord>{{"Photos", "b/c.png", "image/png", kept.size(), 12, png_digest}}));
  ASSERT_EQ(prepared->fetched.size(), 1u);
  EXPECT_EQ(prepared->fetched[0].sha256, jpg_digest);
  EXPECT_EQ(distinct_site_files(*prepared),
            (std::vector<std::pair<std::string, std::uint64_t>>{
                {png_digest, kept.size()}, {jpg_digest, page_fixture("kept.jpg").size()}}));

  const std::string html = "<p>hi</p>";
  auto page = publish_check_pictures(html, *prepared);
  ASSERT_TRUE(page) << page.error();
  const ojson block = block_of(*page, html);
  EXPECT_EQ(block.dump(), ojson({{"files", {to_json(prepared->stored[0]), to_json(prepared->stored[1])}},
                                 {"folders", {to_json(prepared->folders[0])}},
                                 {"fetched", {to_json(prepared->fetched[0])}}})
                              .dump());
  EXPECT_EQ(to_json(prepared->folders[0]).dump(),
            R"({"folder":"Photos","path":"b/c.png","mime":"image/png","size":)" +
                std::to_string(kept.size()) + R"(,"modified":12,"sha256":")" + png_digest + "\"}");

  // Keys without records are left out; no records, no block at all.
  SitePictures only_web;
  only_web.fetched = prepared->fetched;
  EXPECT_EQ(block_of(*publish_check_pictures(html, only_web), html).dump(),
            ojson({{"fetched", {to_json(prepared->fetched[0])}}}).dump());
  EXPECT_EQ(*publish_check_pictures(html, SitePictures{}), html);
}

TEST(PageFormat, EachPictureIsCheckedBeforeItIsCleaned) {
  const std::string kept = page_fixture("kept.png");
  const struct {
    std::vector<PagePicture> pictures;
    std::string site;
    std::string inline_text;
  } cases[] = {
      {{stored(1, "big.png", std::string(10'485'761, 'x'))},
       "\u201Cbig.png\u201D: too large to publish (10 MB; the limit is 10 MB).",
       "\u201Cbig.png\u201D: too large to publish (10 MB; the limit is 3 MB)."},
      {{stored(1, "mid.png", std::string(3'145'729, 'x'))},
       "\u201Cmid.png\u201D: it is not a PNG, JPEG, GIF or WebP picture.",
       "\u201Cmid.png\u201D: too large to publish (3 MB; the limit is 3 MB)."},
      {{stored(1, "ok.png", kept), stored(2, "notes.txt", "plain words")},
       "\u201Cnotes.txt\u201D: it is not a PNG, JPEG, GIF or WebP picture.",
       "\u201Cnotes.txt\u201D: it is not a PNG, JPEG, GIF or WebP picture."},
      {{stored(1, "cut.png", kept.substr(0, 40))},
       "\u201Ccut.png\u201D: the picture is damaged.",
       "\u201Ccut.png\u201D: the picture is damaged."},
      // Inside the page a folder's picture fails on its origin, before its size.
      {{in_folder("Photos", "a/b.png", std::string(4'000'000, 'x'))},
       "\u201CPhotos/a/b.png\u201D: it is not a PNG, JPEG, GIF or WebP picture.",
       "\u201CPhotos/a/b.png\u201D: this server cannot carry pictures from shared folders or the web. Untick "
       "it."},
      {{from_web("https://e.org/a.png", kept)},
       "",
       "\u201Chttps://e.org/a.png\u201D: this server cannot carry pictures from shared folders or the web. "
       "Untick it."},
  };
  for (const auto& c : cases) {
    auto site = prepare_site_files(c.pictures);
    EXPECT_EQ(site ? std::string() : site.error().message, c.site) << c.pictures.back().name;
    auto carried = prepare_inline_pictures(c.pictures);
    EXPECT_EQ(carried ? std::string() : carried.error().message, c.inline_text) << c.pictures.back().name;
  }
  // Exactly the limit passes the size check (and then fails on what it is).
  EXPECT_EQ(prepare_site_files({stored(1, "p", std::string(10'485'760, 'x'))}).error().message,
            "\u201Cp\u201D: it is not a PNG, JPEG, GIF or WebP picture.");
}

TEST(PageFormat, SiteFileLimitsCountAndSumDistinctPictures) {
  const std::string html = "<p>x</p>";
  EXPECT_TRUE(publish_check_pictures(html, stored_records(200, 10)));
  EXPECT_EQ(publish_check_pictures(html, stored_records(201, 10)).error().message,
            "A page can show up to 200 pictures.");
  // 201 records of which two are the same picture: 200 distinct.
  EXPECT_TRUE(publish_check_pictures(html, stored_records(201, 10, [](std::size_t i) {
                                       return sha256_hex(std::to_string(i == 200 ? 0 : i));
                                     })));

  // 52,428,800 bytes together pass; one more does not, shown as 50 MB.
  SitePictures exact = stored_records(5, 10'485'760);
  EXPECT_TRUE(publish_check_pictures(html, exact));
  exact.fetched.push_back({"https://e.org/1", "image/png", 1, sha256_hex("one more")});
  EXPECT_EQ(publish_check_pictures(html, exact).error().message,
            "The pictures are too large together (50 MB; the limit is 50 MB).");
  // A picture named twice is counted once in the sum.
  exact.fetched.back().sha256 = exact.stored[0].sha256;
  exact.fetched.back().size = exact.stored[0].size;
  EXPECT_TRUE(publish_check_pictures(html, exact));
}

TEST(PageFormat, InlinePicturesTravelInBase64WithinTheirLimits) {
  const std::string tagged = page_fixture("tagged.png");
  const std::string kept = page_fixture("kept.png");
  auto records = prepare_inline_pictures({stored(9, "IMG_1.jpg", tagged, 55)});
  ASSERT_TRUE(records) << records.error();
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0],
            (InlinePictureRecord{9, "IMG_1.jpg", "image/png", kept.size(), 55, encode_base64(kept)}));
  auto page = publish_check_inline_pictures("<b>", *records);
  ASSERT_TRUE(page);
  EXPECT_EQ(block_of(*page, "<b>").dump(), ojson({{"files", {to_json((*records)[0])}}}).dump());
  EXPECT_EQ(*publish_check_inline_pictures("<b>", {}), "<b>");

  // Counted as they are: 41 equal records are too many.
  std::vector<InlinePictureRecord> many(40, InlinePictureRecord{1, "a", "image/png", 10, 0, "AA=="});
  EXPECT_TRUE(publish_check_inline_pictures("", many));
  many.push_back(many[0]);
  EXPECT_EQ(publish_check_inline_pictures("", many).error().message, "A page can carry up to 40 pictures.");

  std::vector<InlinePictureRecord> heavy(2, InlinePictureRecord{1, "a", "image/png", 2'621'440, 0, ""});
  EXPECT_TRUE(publish_check_inline_pictures("", heavy));
  heavy[1].size += 1;
  EXPECT_EQ(publish_check_inline_pictures("", heavy).error().message,
            "The pictures are too large together (5 MB; the limit is 5 MB).");
}

TEST(PageFormat, TheBlockFollowsTheWholePageAndCannotCloseItsElement) {
  const std::string html = "<html><body><script>let a = 1;</script></body></html>\n<!-- after -->";
  SitePictures records;
  records.stored.push_back({1, "a</script><b>&c.png", "image/png", 5, 0, sha256_hex("a")});
  auto page = publish_check_pictures(html, records);
  ASSERT_TRUE(page);
  EXPECT_NE(page->find(R"("name":"a\u003c/script\u003e\u003cb\u003e\u0026c.png")"), std::string::npos);
  const std::string after_html = page->substr(html.size());
  EXPECT_EQ(after_html.find("</script>"), after_html.size() - 10);
  EXPECT_EQ(block_of(*page, html)["files"][0]["name"], "a</script><b>&c.png");

  // The page with its block at most 8 MB.
  const std::string open = "\n<script type=\"application/json\" id=\"doskel-files\">";
  const std::string block = "{\"files\":[]}";
  const std::size_t fill = 8'388'608 - open.size() - block.size() - std::string("</script>\n").size();
  EXPECT_TRUE(publish_embed_files(std::string(fill, 'x'), ojson::parse(block)));
  EXPECT_EQ(publish_embed_files(std::string(fill + 1, 'x'), ojson::parse(block)).error().message,
            "The page would be too large (8 MB; the limit is 8 MB). Choose fewer or smaller pictures.");
  // A page without pictures is not size-checked.
  EXPECT_TRUE(publish_check_pictures(std::string(9'000'000, 'x'), SitePictures{}));
}

}  // namespace
}  // namespace doskel::core::publishing
