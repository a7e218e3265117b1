/*
 * Runs SoundFont downloads against a local HTTP server and checks what they leave behind: the
 * installed file, the part file, the progress events and the list of running downloads. The
 * fixture points the program's home at a temporary directory, and each test sets up a catalogue
 * entry or an added link, then the server's answer, before calling download. Failures are told
 * apart by their exact messages where the text is fixed. Cancelling and a second start are tried
 * from inside the progress callback, while the first download is still running.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/soundfonts/soundfont_download.hpp"
#include "app/state/app_state.hpp"
#include "app/tests/support/http_double.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "base/sha256.hpp"
#include "core/speech/added_lists.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {
namespace fs = std::filesystem;
using core::soundfonts::Entry;

// Makes a body that begins like a SoundFont: a 12-byte header of RIFF, four zero bytes and sfbk.
// The rest is a pattern that repeats every 251 bytes, starting with 87 at offset 12. As 100,000 is
// not a multiple of 251, pieces lost or swapped on the way change the content. The final cut
// matters only for sizes under 12.
std::string font_body(std::size_t size) {
  std::string bytes = std::string("RIFF") + std::string(4, '\0') + "sfbk";
  for (std::size_t i = bytes.size(); i < size; ++i) bytes.push_back(static_cast<char>((i * 7 + 3) % 251));
  return bytes.substr(0, size);
}

// The body in pieces of 100,000 bytes, without a stated length.
void serve_in_pieces(httplib::Response& res, const std::string& body) {
  // The provider refers to the body without copying it, so the body must live until the response
  // has been sent. It is called again with the next offset until it reports the end; 1,000,000
  // bytes take ten pieces.
  res.set_chunked_content_provider(
      "application/octet-stream", [&body](std::size_t offset, httplib::DataSink& sink) {
        if (offset < body.size())
          sink.write(body.data() + offset, std::min<std::size_t>(body.size() - offset, 100000));
        else
          sink.done();
        return true;
      });
}

// One progress event as the callback received it; an empty total means that the full size was not
// known.
struct ProgressSeen {
  std::string id;
  std::uint64_t done;
  std::optional<std::uint64_t> total;
};

class SoundFontDownload : public ::testing::Test {
 protected:
  // The home is set before the folder is worked out, so the order of these two lines matters.
  SoundFontDownload() {
    env.set("BRISEL_HOME", home.path().string());
    folder = app_soundfont_folder();
  }

  // A catalogue of one font served at "/f.sf2", of that size and digest.
  void catalogue_font(std::uint64_t size, const std::string& sha256) {
    catalogue_text = "[[font]]\nid = \"grand\"\nname = \"Grand\"\nsize = " + std::to_string(size) +
                     "\nurl = \"" + server.url() + "/f.sf2\"\nsha256 = \"" + sha256 + "\"\n";
    catalogues = std::make_unique<core::Catalogues>(core::CatalogueTexts{.soundfonts = catalogue_text});
    // The folder holds a plain pointer to the catalogues. Building new ones destroys the old, so
    // the pointer is set again each time.
    folder.catalogues = catalogues.get();
  }

  // Runs one download and records its events, dropping those of the call before. The extra
  // callback runs after the event is stored and while the download is still in progress, which
  // lets a test step in midway.
  Result<nlohmann::ordered_json> download(const std::string& id,
                                          std::function<void()> on_progress = nullptr) {
    progress.clear();
    return soundfont_download(
        state, folder, id,
        [&](std::string_view font, std::uint64_t done, std::optional<std::uint64_t> total) {
          progress.push_back({std::string(font), done, total});
          if (on_progress) on_progress();
        });
  }

  bool part_left(const std::string& id) const { return fs::exists(soundfont_part_path(folder, id)); }

  doskel::testing::TempDir home;
  testing::ScopedEnv env;
  testing::HttpDouble server;
  std::string catalogue_text;
  std::unique_ptr<core::Catalogues> catalogues;
  SoundFontFolder folder;
  AppState state;
  std::vector<ProgressSeen> progress;
};

TEST_F(SoundFontDownload, ACatalogueFontIsCheckedThenInstalledWithSpacedProgress) {
  const std::string body = font_body(1000000);
  std::string upper = sha256_hex(body);  // a digest in capitals matches too
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  catalogue_font(body.size(), upper);
  server.on("GET /f.sf2",
            [&](const httplib::Request&, httplib::Response& res) { serve_in_pieces(res, body); });
  const auto list = download("grand");
  ASSERT_TRUE(list) << list.error().message;
  std::ifstream in(soundfont_file_path(folder, "grand"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), body);
  EXPECT_FALSE(part_left("grand"));
  EXPECT_TRUE(list->at("fonts").at(1).at("downloaded"));
  EXPECT_TRUE(list->at("downloading").empty());

  // No stated length: the catalogue's size is the total.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front().done, 0u);
  EXPECT_EQ(progress.back().done, body.size());
  for (const auto& seen : progress) EXPECT_EQ(seen.total, body.size());
  // The last gap is left out, since the final event reports whatever remains and may be shorter
  // than a full step.
  for (std::size_t i = 1; i + 1 < progress.size(); ++i)
    EXPECT_GE(progress[i].done - progress[i - 1].done, kSoundFontProgressStep) << i;
}

TEST_F(SoundFontDownload, WhatIsNotTheExpectedFontLeavesNoPartFile) {
  const std::string body = font_body(5000);
  struct Case {
    std::string name;
    std::string served;
    std::uint64_t size;
    std::string message;
  };
  // The first two bodies miss the expected 5000 bytes, with 1 and 5001. The third is 12 + 100 =
  // 112 bytes, just as its catalogue entry says, so its size passes; its digest would not match
  // either, yet the message is the one about the format.
  const std::vector<Case> cases = {
      {"one byte", "R", body.size(),
       "The downloaded file is not the one expected; it may have changed at its source."},
      {"one byte more", body + "x", body.size(),
       "The downloaded file is not the one expected; it may have changed at its source."},
      {"not a font", "RIFF1234WAVE" + std::string(100, 'w'), 112,
       "This file is not a SoundFont (SF2, SF3 or DLS)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    catalogue_font(c.size, sha256_hex(body));
    server.answer("GET /f.sf2", 200, c.served, "application/octet-stream");
    const auto list = download("grand");
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message, c.message);
    EXPECT_FALSE(part_left("grand"));
    EXPECT_FALSE(fs::exists(soundfont_file_path(folder, "grand")));
    // The id must be released after a failure too, or the next round, which uses the same id,
    // would be refused as already downloading.
    EXPECT_FALSE(soundfont_download_flags().contains("grand"));
  }

  server.answer("GET /f.sf2", 404, "gone", "text/plain");
  EXPECT_TRUE(download("grand").error().message.starts_with("Could not download the SoundFont: "));
  EXPECT_EQ(download("super-small").error().message, "This SoundFont has no download link.");
  EXPECT_EQ(download("nothing").error().message, "No SoundFont by that name.");
}

TEST_F(SoundFontDownload, ThreeBillionBytesAnnouncedAreRefusedBeforeAnyPartFile) {
  catalogue_font(1000, std::string(64, '0'));
  server.on("GET /f.sf2", [](const httplib::Request&, httplib::Response& res) {
    // The length is stated up front here, unlike in serve_in_pieces, so the refusal can come from
    // the announced size without 3,000,000,000 bytes being sent.
    res.set_content_provider(3000000000ULL, "application/octet-stream",
                             [](std::size_t, std::size_t, httplib::DataSink& sink) {
                               const std::string piece = font_body(4096);
                               sink.write(piece.data(), piece.size());
                               return true;
                             });
  });
  const auto list = download("grand");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "This SoundFont is larger than 2 GB.");
  EXPECT_TRUE(progress.empty());  // the first event follows the part file's opening
  EXPECT_FALSE(part_left("grand"));
}

TEST_F(SoundFontDownload, AnAddedLinkIsCancelledOrInstalledWithItsSize) {
  const std::string body = font_body(700000);
  server.on("GET /mine.sf2",
            [&](const httplib::Request&, httplib::Response& res) { serve_in_pieces(res, body); });
  // The added entry has neither a size nor a digest, so there is nothing to compare the download
  // with.
  ASSERT_TRUE(core::save_soundfont_added_list(
      folder.path, {Entry{.id = "added-1", .name = "Mine", .url = server.url() + "/mine.sf2"}}));

  // While it runs, a second download of it is refused and the list names it.
  std::optional<std::string> second;
  std::optional<nlohmann::ordered_json> listed;
  const auto cancelled = download("added-1", [&] {
    // Progress can be reported many times; the second start, the listing and the cancel are done
    // at the first event only.
    if (second) return;
    // Called directly and not through download, which would clear the events being recorded for
    // the outer run.
    const auto again = soundfont_download(state, folder, "added-1", nullptr);
    second = again ? std::string("downloaded twice") : again.error().message;
    listed = soundfont_list_view(state, folder);
    soundfont_cancel("added-1");
  });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "Download cancelled.");
  EXPECT_EQ(second, "This SoundFont is already downloading.");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->at("downloading"), nlohmann::ordered_json::array({"added-1"}));
  EXPECT_FALSE(part_left("added-1"));

  // The same id downloads normally after a cancel, so the cancel does not stick to it.
  const auto list = download("added-1");
  ASSERT_TRUE(list) << list.error().message;
  // The size found by downloading, 700,000 bytes, is written back to the stored list.
  EXPECT_EQ(core::read_soundfont_added_list(folder.path).at(0).size, body.size());
  for (const auto& seen : progress) EXPECT_FALSE(seen.total);  // no length stated, no digest expected
  soundfont_cancel("added-1");                                 // nothing runs: nothing happens
  EXPECT_FALSE(soundfont_download_flags().contains("added-1"));
}

}  // namespace
}  // namespace doskel::app
