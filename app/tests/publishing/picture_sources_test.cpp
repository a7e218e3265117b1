#include "app/publishing/picture_sources.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/agent/tools/exec/web_request.hpp"
#include "app/tests/files/vfiles/vfile_fixture.hpp"
#include "app/tests/support/http_double.hpp"
#include "core/net/transfer.hpp"
#include "core/web/public_address.hpp"
#include "source_tree.hpp"

namespace doskel::app::publishing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Read in binary so the bytes stay exact. A missing file is recorded as a failure, but the test
// goes on with an empty text.
std::string picture_fixture(const std::string& name) {
  std::ifstream in(doskel::testing::source_dir() + "/core/tests/data/pictures/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Load errors read “name”: reason, in curly quotes; `kClose` holds the closing quote with the
// colon and space after it.
const std::string kOpen = "\u201C";
const std::string kClose = "\u201D: ";

class PictureSources : public testing::VfileFixture {
 protected:
  PictureSources() { state.web = std::make_shared<tools::WebClient>(); }

  // A loader of its own cache that may ask `allowed` (the test's server).
  PictureLoader loader(const testing::HttpDouble* allowed = nullptr, std::chrono::milliseconds limit = 30s) {
    PictureLoaderLimits limits;
    limits.web_time_limit = limit;
    // The exemption is for one host and port, so a second double on another port of the same
    // machine stays refused.
    if (allowed) limits.allowed_local_peers.insert(*core::web_address_host_port(allowed->url()));
    return PictureLoader(state, *runtime, cache, limits);
  }
  // Loads a single key through the list call and passes its error on unchanged.
  Result<Picture> load(PictureLoader& with, const std::string& key) {
    auto loaded = with.load_pictures({key});
    if (!loaded) return std::unexpected(loaded.error());
    EXPECT_EQ(loaded->size(), 1u);
    return (*loaded)[0];
  }
  std::string error_of(PictureLoader& with, const std::string& key) {
    auto loaded = load(with, key);
    return loaded ? "loaded" : loaded.error().message;
  }

  PictureCache cache;
};

TEST_F(PictureSources, KeysNameStoredFilesFoldersAndWebAddresses) {
  const std::int64_t png = add_file("a.png", picture_fixture("kept.png"), std::nullopt, "image/png");
  const std::int64_t text = add_file("notes.txt", "words");
  // The type `image/JPEG` in capitals does not make `b.jpg` a picture, while `c.HEIF` passes by
  // its name with that same type and `d` passes by its type without an extension. Their content is
  // just "x", so parsing does not look at the bytes.
  const std::int64_t capitals = add_file("b.jpg", "x", std::nullopt, "image/JPEG");
  const std::int64_t heif_name = add_file("c.HEIF", "x", std::nullopt, "image/JPEG");
  const std::int64_t heic_sequence = add_file("d", "x", std::nullopt, "image/heic-sequence");
  const std::string id = std::to_string(png);

  // One message covers them all: keys with no number, a number too large for 64 bits, an id that
  // is not stored, a stored file that is no picture, folder values that are not a list of at least
  // two texts, and web schemes other than lower-case http or https.
  for (const std::string& key : std::vector<std::string>{
           "", "fil", "file:", "file:+", "file:-", "file:1a", "file:99999999999999999999",
           "file:" + std::to_string(text), "file:" + std::to_string(capitals), "file:4711", "folder:[\"a\"]",
           "folder:{\"a\":\"b\"}", "folder:[1,\"b\"]", "folder:nope", "web:HTTP://x", "web:ftp://x",
           "web:", "http://x", "other:1"}) {
    auto parsed = parse_picture_key(state, key);
    ASSERT_FALSE(parsed) << key;
    EXPECT_EQ(parsed.error().message, "A picture you chose is no longer there.") << key;
  }

  auto plus = parse_picture_key(state, "file:+" + id);
  auto plain = parse_picture_key(state, "file:" + id);
  ASSERT_TRUE(plus && plain);
  // A plus sign is accepted but not kept: both spellings give the same source, and the key is
  // written back without it.
  EXPECT_EQ(*plus, *plain);
  EXPECT_EQ(picture_key(*plus), "file:" + id);
  // The cache key adds the size, so file 7 with 123 bytes is `file:7:123` and a file whose size
  // changed is not answered from the old entry.
  EXPECT_EQ(picture_cache_key(*plus),
            "file:" + id + ":" + std::to_string(std::get<store::VFile>(*plus).size));
  EXPECT_TRUE(parse_picture_key(state, "file:" + std::to_string(heif_name)));
  EXPECT_TRUE(parse_picture_key(state, "file:" + std::to_string(heic_sequence)));

  // Spaces and the third element are ignored, and the key is written back in its short form.
  auto folder = parse_picture_key(state, "folder:[ \"a\" , \"b c\", 3 ]");
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, PictureSource(FolderPicture{"a", "b c"}));
  EXPECT_EQ(picture_key(*folder), "folder:[\"a\",\"b c\"]");
  EXPECT_EQ(picture_name(*folder), "a/b c");

  // Parsing looks at the scheme's prefix alone, so an address without a host still passes here.
  auto web = parse_picture_key(state, "web:http://");
  ASSERT_TRUE(web);
  EXPECT_EQ(picture_key(*web), "web:http://");
  EXPECT_EQ(picture_cache_key(*web), "web:http://");

  // When both arguments are given, the keys win over the ids. Ids alone become `file:` keys in the
  // order given, and neither gives an empty list.
  EXPECT_EQ(picture_keys_from_args(std::vector<std::string>{"web:https://x"}, std::vector<std::int64_t>{1}),
            std::vector<std::string>{"web:https://x"});
  EXPECT_EQ(picture_keys_from_args(std::nullopt, std::vector<std::int64_t>{3, 1}),
            (std::vector<std::string>{"file:3", "file:1"}));
  EXPECT_TRUE(picture_keys_from_args(std::nullopt, std::nullopt).empty());
}

TEST_F(PictureSources, StoredFilesLoadWithTheirTimeAndHeicBecomesJpg) {
  const std::string png = picture_fixture("kept.png");
  const std::int64_t plain = add_file("a.png", png, std::nullopt, "image/png");
  const std::int64_t heic = add_file("IMG_1.HEIC", picture_fixture("IMG_1.heic"), std::nullopt, "image/heic");
  auto with = loader();

  auto loaded = with.load_pictures({"file:" + std::to_string(plain), "file:" + std::to_string(heic)});
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ(*(*loaded)[0].data, png);
  // A stored file's time is when it was added to the library.
  EXPECT_EQ((*loaded)[0].time, state.store->vfile_get(plain)->created_at);
  EXPECT_GT((*loaded)[0].time, 0);
  // The converted picture gets a matching name, and its bytes start with FF D8 FF as a JPEG's do.
  EXPECT_EQ(picture_name((*loaded)[1].source), "IMG_1.jpg");
  EXPECT_TRUE((*loaded)[1].data->starts_with("\xFF\xD8\xFF"));

  // The first failing key ends the work.
  auto stopped =
      with.load_pictures({"file:" + std::to_string(plain), "web:ftp://x", "file:" + std::to_string(heic)});
  // There is no partial result: the first picture was fine, but the caller gets only the error.
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "A picture you chose is no longer there.");
  EXPECT_TRUE(with.load_pictures({})->empty());
}

TEST_F(PictureSources, FolderFilesAreReadInsideTheFolderUpToThirtyMebibytes) {
  const fs::path shared = home / "shared";
  fs::create_directories(shared / "sub");
  std::ofstream(shared / "IMG_2.HEIC", std::ios::binary) << picture_fixture("IMG_1.heic");
  std::ofstream(shared / "a.png", std::ios::binary) << picture_fixture("kept.png");
  std::ofstream(shared / "exact.bin").close();
  // 30 times 1,048,576 is 31,457,280, the largest size taken; the other file is one byte longer.
  // Resizing sets the length without writing the bytes out.
  fs::resize_file(shared / "exact.bin", 31'457'280);
  std::ofstream(shared / "over.bin").close();
  fs::resize_file(shared / "over.bin", 31'457'281);
  // An hour back, so the file's own time cannot be mistaken for the time of loading.
  fs::last_write_time(shared / "a.png", fs::file_time_type::clock::now() - 1h);
  ASSERT_TRUE(state.store->add_folder("Photos", shared.string()));
  auto with = loader();

  auto png = load(with, R"(folder:["Photos","a.png"])");
  ASSERT_TRUE(png) << png.error().message;
  EXPECT_EQ(*png->data, picture_fixture("kept.png"));
  // A minute's leeway covers the time the test takes and rounding between the two clocks.
  EXPECT_NEAR(double(png->time), double(std::time(nullptr) - 3600), 60);
  // This file is nothing but zeros and still loads: the size is checked here, not whether the
  // bytes are a picture.
  auto exact = load(with, R"(folder:["Photos","exact.bin"])");
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->data->size(), 31'457'280u);
  // A HEIC photo is known by its bytes; its name stays.
  auto heic = load(with, R"(folder:["Photos","IMG_2.HEIC"])");
  ASSERT_TRUE(heic) << heic.error().message;
  EXPECT_TRUE(heic->data->starts_with("\xFF\xD8\xFF"));
  EXPECT_EQ(picture_name(heic->source), "Photos/IMG_2.HEIC");

  EXPECT_EQ(error_of(with, R"(folder:["Photos","over.bin"])"),
            kOpen + "Photos/over.bin" + kClose + "it is not a picture a page can carry.");
  // A directory gets the same answer as a file that is too large.
  EXPECT_EQ(error_of(with, R"(folder:["Photos","sub"])"),
            kOpen + "Photos/sub" + kClose + "it is not a picture a page can carry.");
  // The path would end up inside the folder again, yet any `..` is refused.
  EXPECT_EQ(error_of(with, R"(folder:["Photos","sub/../a.png"])"),
            kOpen + "Photos/sub/../a.png" + kClose + "Paths must be relative to the folder, without `..`.");
  // Just the start is compared, which shows that the error names the folder and file even when the
  // folder is unknown.
  EXPECT_EQ(error_of(with, R"(folder:["Elsewhere","a.png"])").rfind(kOpen + "Elsewhere/a.png" + kClose, 0),
            0u);
}

TEST_F(PictureSources, WebPicturesComeWhole404sAndOversizeAreRefused) {
  testing::HttpDouble server;
  const std::string exact(31'457'280, 'p');
  server.answer("GET /p.png", 200, "png bytes", "image/png");
  server.answer("GET /exact", 200, exact, "application/octet-stream");
  server.answer("GET /over", 200, exact + "!", "application/octet-stream");
  server.on("GET /unannounced", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [sent = std::size_t(0)](std::size_t, httplib::DataSink& sink) mutable {
                                       // After 30 blocks of 1 MiB `sent` equals the limit and is
                                       // not above it, so a 31st block follows and the body ends
                                       // at 32,505,856 bytes. No length is announced, so the
                                       // loader has to count what arrives.
                                       if (sent > 31'457'280) {
                                         sink.done();
                                         return true;
                                       }
                                       const std::string block(1 << 20, 'u');
                                       sent += block.size();
                                       return sink.write(block.data(), block.size());
                                     });
  });
  server.on("GET /moved",
            [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/p.png"); });
  server.answer("GET /heic", 200, picture_fixture("IMG_1.heic"), "image/heic");
  auto with = loader(&server);
  const std::string base = server.url();

  auto png = load(with, "web:" + base + "/moved");
  ASSERT_TRUE(png) << png.error().message;
  EXPECT_EQ(*png->data, "png bytes");
  // A web picture has no time, which is given as 0.
  EXPECT_EQ(png->time, 0);
  auto whole = load(with, "web:" + base + "/exact");
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(whole->data->size(), 31'457'280u);
  auto heic = load(with, "web:" + base + "/heic");
  ASSERT_TRUE(heic) << heic.error().message;
  EXPECT_TRUE(heic->data->starts_with("\xFF\xD8\xFF"));

  // Nothing is set up for this path, so the double answers 404. The status and its standard phrase
  // reach the person, but not the body.
  EXPECT_EQ(error_of(with, "web:" + base + "/missing"),
            kOpen + base + "/missing" + kClose + "the web answered 404 Not Found.");
  server.answer("GET /broken", 500, "no");
  EXPECT_EQ(error_of(with, "web:" + base + "/broken"),
            kOpen + base + "/broken" + kClose + "the web answered 500 Internal Server Error.");
  // The first announces its length and the second does not; both have to end in the same message.
  for (const char* path : {"/over", "/unannounced"})
    EXPECT_EQ(error_of(with, "web:" + base + path), kOpen + base + path + kClose + "it is too large.")
        << path;
}

TEST_F(PictureSources, AStalledAnswerEndsAtTheTimeLimit) {
  testing::HttpDouble server;
  std::atomic<bool> released{false};
  server.on("GET /slow", [&](const httplib::Request&, httplib::Response& res) {
    // Sends no bytes and waits until the test lets go or the client has left, so the load can end
    // only by its time limit.
    res.set_chunked_content_provider("image/png", [&](std::size_t, httplib::DataSink& sink) {
      while (!released && sink.is_writable()) std::this_thread::sleep_for(10ms);
      sink.done();
      return true;
    });
  });
  auto with = loader(&server, 300ms);
  const std::string error = error_of(with, "web:" + server.url() + "/slow");
  // Lets a handler that is still waiting finish, so the server can stop.
  released = true;
  EXPECT_TRUE(error.starts_with(kOpen + server.url() + "/slow" + kClose)) << error;
  EXPECT_NE(error.find("timed out"), std::string::npos) << error;
}

TEST_F(PictureSources, OnlyThePublicWebIsAsked) {
  testing::HttpDouble allowed, other;
  other.answer("GET /secret.png", 200, "from the network", "image/png");
  allowed.on("GET /to-other", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.url() + "/secret.png");
  });
  auto with = loader(&allowed);
  struct Case {
    // `refused` is the address the message must name. After a redirect that is the target, not the
    // address in the key.
    std::string key, refused;
  };
  const Case cases[] = {
      {"web:http://10.1.2.3/p.png", "http://10.1.2.3/p.png"},
      {"web:http://[fe80::1]/p.png", "http://[fe80::1]/p.png"},
      {"web:" + other.url() + "/secret.png", other.url() + "/secret.png"},
      // Redirected to a peer that was not allowed.
      {"web:" + allowed.url() + "/to-other", other.url() + "/secret.png"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(with, c.key), kOpen + c.refused + kClose + "it is not on the public web.") << c.key;
  // The refusal comes before any request is sent, in the direct case and in the redirected one.
  EXPECT_TRUE(other.requests().empty());

  // Without the allowance the test's own server is off the public web too.
  auto public_only = PictureLoader(state, *runtime, cache);
  EXPECT_EQ(error_of(public_only, "web:" + allowed.url() + "/to-other"),
            kOpen + allowed.url() + "/to-other" + kClose + "it is not on the public web.");
  // The one request is from the redirect case above; the refused load added none.
  EXPECT_EQ(allowed.requests().size(), 1u);
}

// A name only the connection can judge: the transport shows the address
// connected to before it sends, and a refusal sends nothing.
TEST(PictureSourcesTransport, TheAddressConnectedToIsJudgedBeforeAnythingIsSent) {
  testing::HttpDouble server;
  server.answer("GET /secret.png", 200, "from the network", "image/png");
  std::string seen;
  core::net::TransferSetup setup;
  setup.url = server.url() + "/secret.png";
  // Notes the address and port of the connection, then refuses it. The transfer has to stop there
  // with the callback's error code and with no request at the server.
  setup.accept_peer = [&](const std::string& address, long port) {
    seen = address + ":" + std::to_string(port);
    return false;
  };
  core::net::Transfer transfer(setup, {});
  EXPECT_EQ(transfer.run().code, CURLE_ABORTED_BY_CALLBACK);
  EXPECT_EQ("http://" + seen, server.url());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(PictureSources, TheLastTwelvePicturesAreKeptAndFailuresAreNot) {
  testing::HttpDouble server;
  for (int i = 0; i < 13; ++i)
    server.answer("GET /" + std::to_string(i), 200, "picture " + std::to_string(i));
  auto with = loader(&server);
  const auto key = [&](int i) { return "web:" + server.url() + "/" + std::to_string(i); };
  // Counts the requests that reached the double for a path: a load answered from the cache leaves
  // the count as it was.
  const auto asked = [&](const std::string& path) {
    return std::ranges::count_if(server.requests(), [&](const auto& seen) { return seen.path == path; });
  };

  ASSERT_TRUE(load(with, key(0)));
  ASSERT_TRUE(load(with, key(0)));
  EXPECT_EQ(asked("/0"), 1);
  // Pictures 1 to 12 fill the twelve places, which pushes out picture 0.
  for (int i = 1; i < 13; ++i) ASSERT_TRUE(load(with, key(i)));
  auto again = load(with, key(0));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again->data, "picture 0");
  EXPECT_EQ(asked("/0"), 2);  // pushed out by the thirteenth
  EXPECT_EQ(asked("/12"), 1);
  // Bringing picture 0 back pushed out another one, but not the newest, so 12 is still answered
  // from the cache.
  ASSERT_TRUE(load(with, key(12)));
  EXPECT_EQ(asked("/12"), 1);

  EXPECT_FALSE(load(with, "web:" + server.url() + "/missing"));
  EXPECT_FALSE(load(with, "web:" + server.url() + "/missing"));
  // Both loads asked the server: a failure is not remembered, so a picture that appears later can
  // be loaded.
  EXPECT_EQ(asked("/missing"), 2);
}

// One cache serves the process; a file of another library with the same id
// and size is that library's own picture, under its own name.
TEST_F(PictureSources, AnotherLibrarysFileOfTheSameIdAndSizeIsLoadedFromThatLibrary) {
  const std::string first_bytes = "first picture bytes";
  const std::string second_bytes = "other picture bytes";
  // Both texts have 19 bytes. With equal ids as well, the two files share one cache key, such as
  // `file:1:19`, and that clash is what the test is about.
  ASSERT_EQ(first_bytes.size(), second_bytes.size());
  const std::int64_t first = add_file("first.png", first_bytes, std::nullopt, "image/png");
  auto with = loader();
  auto before = load(with, "file:" + std::to_string(first));
  ASSERT_TRUE(before) << before.error().message;
  EXPECT_EQ(*before->data, first_bytes);

  const auto first_library = state.store;
  auto opened = store::SqliteStore::open((home / "other.sqlite").string());
  ASSERT_TRUE(opened);
  // The same loader and cache go on with another library behind the state.
  state.store = *opened;
  const std::int64_t second = add_file("second.png", second_bytes, std::nullopt, "image/png");
  // If the ids differed, the keys would too, and the checks below would prove nothing.
  ASSERT_EQ(second, first);
  auto after = load(with, "file:" + std::to_string(second));
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(*after->data, second_bytes);
  EXPECT_EQ(picture_name(after->source), "second.png");

  // Back in the first library, renamed since: its bytes, its new name.
  state.store = first_library;
  // A rename changes neither id nor size, so the cache key stays the same. The name therefore has
  // to come from the library at each load and not from what was cached.
  ASSERT_TRUE(state.store->vfile_update(first, "renamed.png", "", {}));
  auto again = load(with, "file:" + std::to_string(first));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again->data, first_bytes);
  EXPECT_EQ(picture_name(again->source), "renamed.png");
}

}  // namespace
}  // namespace doskel::app::publishing
