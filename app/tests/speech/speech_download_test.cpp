#include <archive.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/speech/speech_download.hpp"
#include "app/speech/speech_install.hpp"
#include "app/speech/voice_lists.hpp"
#include "app/speech/voice_synthesis.hpp"
#include "app/state/app_state.hpp"
#include "app/tests/support/http_double.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "base/sha256.hpp"
#include "core/speech/added_lists.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {
namespace fs = std::filesystem;
using core::speech::Entry;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string blob_of(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 251);
  return bytes;
}

// A .tar.bz2 of the members given; a link target makes a symbolic link, a
// hard link target a hard link.
struct TarMember {
  std::string path;
  std::string body;
  bool dir = false;
  std::string link;
  std::string hard_link;
};

std::string make_tar_bz2(const std::vector<TarMember>& members) {
  archive* writer = archive_write_new();
  archive_write_add_filter_bzip2(writer);
  archive_write_set_format_pax_restricted(writer);
  std::vector<char> out(1 << 20);
  std::size_t used = 0;
  archive_write_open_memory(writer, out.data(), out.size(), &used);
  for (const TarMember& member : members) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.path.c_str());
    if (member.dir) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else if (!member.hard_link.empty()) {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_entry_set_hardlink(entry, member.hard_link.c_str());
    } else if (!member.link.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, member.link.c_str());
      archive_entry_set_perm(entry, 0777);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_entry_set_size(entry, static_cast<la_int64_t>(member.body.size()));
    }
    archive_write_header(writer, entry);
    if (!member.body.empty()) archive_write_data(writer, member.body.data(), member.body.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return std::string(out.data(), used);
}

// A 206 from the Range's start to the end, chunked so the double's server
// sends it as it stands.
void serve_range(const httplib::Request& req, httplib::Response& res, const std::string& body) {
  const std::size_t from = std::stoull(req.get_header_value("Range").substr(6));
  res.status = 206;
  res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) +
                                      "/" + std::to_string(body.size()));
  res.set_chunked_content_provider(
      "application/octet-stream", [&body, from](std::size_t offset, httplib::DataSink& sink) {
        if (from + offset < body.size())
          sink.write(body.data() + from + offset, std::min<std::size_t>(body.size() - from - offset, 300000));
        else
          sink.done();
        return true;
      });
}

class SpeechDownload : public ::testing::Test {
 protected:
  SpeechDownload() {
    speech = core::speech_folder(home.path(), catalogues);
    voices = core::voices_folder(home.path(), catalogues);
  }

  Entry model_entry(std::uint64_t size, const std::string& body, const std::string& path = "/m.bin") const {
    return {
        .id = "tiny", .name = "Tiny", .size = size, .url = server.url() + path, .sha256 = sha256_hex(body)};
  }

  // Runs one transfer; the progress events are collected.
  Result<void> transfer(const Entry& entry, const std::atomic<bool>& cancel = no_cancel) {
    progress.clear();
    return transfer_speech_entry(speech, entry, cancel, [this](std::uint64_t done, std::uint64_t total) {
      progress.emplace_back(done, total);
    });
  }

  doskel::testing::TempDir home;
  core::Catalogues catalogues{{
      .listening = "[[model]]\nid = \"tiny\"\nname = \"Tiny\"\nsize = 1000\nurl = \"u\"\nsha256 = \"s\"\n"
                   "languages = \"en\"\n",
      .voices = "[[model]]\nid = \"kokoro\"\nname = \"Kokoro\"\nsize = 10\nurl = \"u\"\nsha256 = \"s\"\n"
                "languages = \"en\"\n[[model]]\nid = \"piper-en-gb-slate\"\nname = \"Slate\"\nsize = 10\n"
                "url = \"u\"\nsha256 = \"s\"\nlanguages = \"en\"\n[[model]]\nid = \"piper-de-basalt\"\n"
                "name = \"Basalt\"\nsize = 10\nurl = \"u\"\nsha256 = \"s\"\nlanguages = \"de\"\n",
  }};
  SpeechFolder speech;
  SpeechFolder voices;
  testing::HttpDouble server;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  static inline const std::atomic<bool> no_cancel{false};
};

TEST(SpeechDownloadResponse, StatusAndContentRangeDecideHowTheBodyIsTaken) {
  const std::string not_expected(kSpeechNotExpectedText);
  struct Case {
    std::uint64_t size, offset;
    long status;
    std::optional<std::string_view> range;
    std::optional<DownloadStart> start;
    std::string error;
  };
  const std::vector<Case> cases = {
      {1000, 100, 200, std::nullopt, DownloadStart::fresh, ""},
      {1000, 0, 206, std::nullopt, DownloadStart::fresh, ""},
      {1000, 100, 206, "bytes 100-999/1000", DownloadStart::resume, ""},
      {1000, 100, 206, "  bytes +100-999/*", DownloadStart::resume, ""},
      {1000, 100, 206, "bytes 50-999/1000", DownloadStart::mismatch, ""},
      {1000, 100, 206, "bytes 100-999/2000", DownloadStart::mismatch, ""},
      {0, 100, 206, "bytes 100-999/1000", DownloadStart::mismatch, ""},
      {1000, 100, 416, std::nullopt, DownloadStart::mismatch, ""},
      {1000, 100, 206, std::nullopt, std::nullopt, not_expected},
      {1000, 100, 206, "items 100-999/1000", std::nullopt, not_expected},
      {1000, 100, 206, "bytes 100-999", std::nullopt, not_expected},
      {1000, 100, 206, "bytes 100/1000-", std::nullopt, not_expected},
      {1000, 100, 206, "bytes +-999/1000", std::nullopt, not_expected},
      {1000, 100, 206, "bytes x-999/1000", std::nullopt, not_expected},
      {1000, 100, 404, std::nullopt, std::nullopt, "Could not download the speech model: HTTP 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.range.value_or("(none)")) + " " + std::to_string(c.status));
    const auto got = check_download_response(c.size, c.offset, c.status, c.range);
    if (c.start) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, *c.start);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.error);
    }
  }
}

TEST_F(SpeechDownload, ResumeAppendsOnAMatching206) {
  const std::string body = blob_of(1000);
  write_all(speech_part_path(speech, "tiny"), body.substr(0, 100));
  server.on("GET /m.bin",
            [&](const httplib::Request& req, httplib::Response& res) { serve_range(req, res, body); });
  {
    auto moved = transfer(model_entry(1000, body));
    ASSERT_TRUE(moved) << moved.error().message;
  }
  EXPECT_EQ(server.requests().at(0).headers.at("range"), "bytes=100-");
  EXPECT_EQ(read_all(speech_part_path(speech, "tiny")), body);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), std::make_pair(std::uint64_t{100}, std::uint64_t{1000}));
  EXPECT_EQ(progress.back(), std::make_pair(std::uint64_t{1000}, std::uint64_t{1000}));
}

// Every way the download site answers, from a part file of 100,000 bytes
// (or none): what the part becomes and where the progress starts.
TEST_F(SpeechDownload, EachAnswerOfTheSiteEndsAsItShould) {
  const std::string body = blob_of(700000);
  struct Case {
    testing::DownloadMode mode;
    bool part;
    std::uint64_t size;        // the entry's; 0: none given
    std::string error;         // empty: the whole body is in the part
    std::uint64_t first_done;  // of the last request's first progress
    std::size_t requests;
  };
  using enum testing::DownloadMode;
  for (const Case& c : std::vector<Case>{
           {matching, true, 700000, "", 100000, 1},
           {ignore_range, true, 700000, "", 0, 1},
           {other_start, true, 700000, "", 0, 2},
           {refuse_range, true, 700000, "", 0, 2},
           {chunked, false, 0, "", 0, 1},
           {slow, false, 700000, "", 0, 1},
           {cut, false, 700000,
            "Could not download the speech model: the connection ended after 350000 of 700000 bytes", 0, 1},
           {missing, false, 700000, "Could not download the speech model: HTTP 404", 0, 1},
           {huge, false, 0, std::string(kSpeechTooLargeText), 0, 1},
       }) {
    testing::HttpDouble site;
    site.serve_download("/m.bin", body, c.mode);
    site.release();
    remove_speech_part(speech, "tiny");
    if (c.part) write_all(speech_part_path(speech, "tiny"), body.substr(0, 100000));
    Entry entry = model_entry(c.size, body);
    entry.url = site.url() + "/m.bin";
    const auto moved = transfer(entry);
    const int mode = static_cast<int>(c.mode);
    EXPECT_EQ(site.requests().size(), c.requests) << mode;
    if (!c.error.empty()) {
      ASSERT_FALSE(moved) << mode;
      EXPECT_EQ(moved.error().message, c.error) << mode;
      continue;
    }
    ASSERT_TRUE(moved) << mode << ": " << moved.error().message;
    EXPECT_EQ(read_all(speech_part_path(speech, "tiny")), body) << mode;
    ASSERT_FALSE(progress.empty()) << mode;
    EXPECT_EQ(progress.front().first, c.first_done) << mode;
    EXPECT_EQ(progress.back().first, 700000u) << mode;
  }
}

// One answer on 127.0.0.1 exactly as written, whatever was asked: the
// double's server would answer a Range itself.
class RawAnswer {
 public:
  explicit RawAnswer(std::string answer) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, answer = std::move(answer)] {
      const int peer = ::accept(listener_, nullptr, nullptr);
      if (peer < 0) return;
      std::string asked;
      char buffer[4096];
      while (asked.find("\r\n\r\n") == std::string::npos) {
        const auto got = ::recv(peer, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        asked.append(buffer, static_cast<std::size_t>(got));
      }
      request = asked;
      ::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(peer);
    });
  }
  ~RawAnswer() {
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/m.bin"; }
  // The request's head, once the answer is sent.
  std::string finish() {
    thread_.join();
    return request;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::string request;
  std::thread thread_;
};

TEST_F(SpeechDownload, A200ToARangeStartsThePartOver) {
  const std::string body = blob_of(1000);
  write_all(speech_part_path(speech, "tiny"), std::string(100, 'z'));
  RawAnswer server_200("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + body);
  Entry entry = model_entry(1000, body);
  entry.url = server_200.url();
  const auto moved = transfer(entry);
  const std::string asked = server_200.finish();
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_NE(ascii_lower(asked).find("range: bytes=100-"), std::string::npos);
  EXPECT_EQ(read_all(speech_part_path(speech, "tiny")), body);
  EXPECT_EQ(progress.front().first, 0u);
}

TEST_F(SpeechDownload, AnotherStartRestartsOnceWithoutRangeThenFails) {
  const std::string body = blob_of(1000);
  write_all(speech_part_path(speech, "tiny"), body.substr(0, 100));
  server.on("GET /m.bin", [&](const httplib::Request&, httplib::Response& res) {
    // Chunked, so the double's server sends this range as it stands.
    res.status = 206;
    res.set_header("Content-Range", "bytes 0-999/1000");
    res.set_chunked_content_provider("application/octet-stream",
                                     [&](std::size_t offset, httplib::DataSink& sink) {
                                       if (offset == 0)
                                         sink.write(body.data(), body.size());
                                       else
                                         sink.done();
                                       return true;
                                     });
  });
  // A 206 answering a request without Range is the whole file: accepted.
  {
    auto moved = transfer(model_entry(1000, body));
    ASSERT_TRUE(moved) << moved.error().message;
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers.at("range"), "bytes=100-");
  EXPECT_FALSE(requests[1].headers.contains("range"));
  EXPECT_EQ(read_all(speech_part_path(speech, "tiny")), body);

  // 416 every time: one restart, then the mismatch text.
  write_all(speech_part_path(speech, "tiny"), body.substr(0, 100));
  server.answer("GET /m.bin", 416, "", "text/plain");
  auto failed = transfer(model_entry(1000, body));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, kSpeechNotExpectedText);
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_FALSE(fs::exists(speech_part_path(speech, "tiny")));

  // 416 without a part file fails at once.
  failed = transfer(model_entry(1000, body));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, kSpeechNotExpectedText);
  EXPECT_EQ(server.requests().size(), 5u);
}

TEST_F(SpeechDownload, RefusedCutAndOversizedAnswers) {
  const std::string body = blob_of(1000);
  // 404: the part file stays as it was.
  write_all(speech_part_path(speech, "tiny"), body.substr(0, 10));
  auto failed = transfer(model_entry(1000, body, "/missing"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Could not download the speech model: HTTP 404");
  EXPECT_EQ(read_all(speech_part_path(speech, "tiny")), body.substr(0, 10));
  remove_speech_part(speech, "tiny");

  // A body that ends early keeps what came.
  server.on("GET /cut", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](std::size_t, httplib::DataSink& sink) {
      sink.write(body.data(), 500);
      sink.done();
      return true;
    });
  });
  failed = transfer(model_entry(1000, body, "/cut"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "Could not download the speech model: the connection ended after 500 of 1000 bytes");
  EXPECT_EQ(fs::file_size(speech_part_path(speech, "tiny")), 500u);
  remove_speech_part(speech, "tiny");

  // One byte over the catalogue's size: the part file goes.
  server.answer("GET /long", 200, body + "x", "application/octet-stream");
  failed = transfer(model_entry(1000, body, "/long"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, kSpeechNotExpectedText);
  EXPECT_FALSE(fs::exists(speech_part_path(speech, "tiny")));

  // No size, and 5 GiB announced: refused before a part file exists.
  server.on("GET /huge", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(5ULL << 30, "application/octet-stream",
                             [&](std::size_t, std::size_t, httplib::DataSink& sink) {
                               sink.write(body.data(), body.size());
                               return true;
                             });
  });
  failed = transfer(model_entry(0, body, "/huge"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, kSpeechTooLargeText);
  EXPECT_FALSE(fs::exists(speech_part_path(speech, "tiny")));
}

TEST_F(SpeechDownload, CancelKeepsThePartAndTheNextDownloadResumes) {
  const std::string body = blob_of(600000);
  std::atomic<bool> cancel{false};
  server.on("GET /m.bin", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("Range")) return serve_range(req, res, body);
    res.set_chunked_content_provider("application/octet-stream",
                                     [&](std::size_t offset, httplib::DataSink& sink) {
                                       if (offset >= body.size()) {
                                         sink.done();
                                         return true;
                                       }
                                       sink.write(body.data() + offset, 300000);
                                       return true;
                                     });
  });
  progress.clear();
  auto failed = transfer_speech_entry(speech, model_entry(600000, body), cancel,
                                      [&](std::uint64_t done, std::uint64_t) {
                                        if (done > 0) cancel = true;
                                      });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, kSpeechCancelledText);
  const auto kept = fs::file_size(speech_part_path(speech, "tiny"));
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, body.size());

  {
    auto moved = transfer(model_entry(600000, body));
    ASSERT_TRUE(moved) << moved.error().message;
  }
  EXPECT_EQ(server.requests().back().headers.at("range"), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(read_all(speech_part_path(speech, "tiny")), body);
}

TEST_F(SpeechDownload, FinishingChecksSizeAndDigestBeforeInstalling) {
  const std::string body = blob_of(1000);
  Entry entry = model_entry(1000, body);
  // Wrong digest: nothing is kept.
  write_all(speech_part_path(speech, "tiny"), body.substr(0, 999) + "!");
  auto failed = finish_speech_download(speech, entry);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, kSpeechNotExpectedText);
  EXPECT_FALSE(fs::exists(speech_part_path(speech, "tiny")));
  EXPECT_FALSE(fs::exists(speech.path / "tiny.bin"));

  // One byte short fails the same way.
  write_all(speech_part_path(speech, "tiny"), body.substr(0, 999));
  EXPECT_FALSE(finish_speech_download(speech, entry));

  // A digest written in upper case still matches.
  entry.sha256 = ascii_upper(entry.sha256);
  write_all(speech_part_path(speech, "tiny"), body);
  ASSERT_TRUE(finish_speech_download(speech, entry));
  EXPECT_EQ(read_all(speech.path / "tiny.bin"), body);
  EXPECT_FALSE(fs::exists(speech_part_path(speech, "tiny")));
}

TEST_F(SpeechDownload, AnAddedWhisperFileGetsItsLanguageFromTheVocabulary) {
  for (const auto& [vocabulary, languages] :
       std::vector<std::pair<std::uint32_t, std::string>>{{51864, "en"}, {51865, "multilingual"}}) {
    const std::string id = "added-" + std::to_string(vocabulary);
    ASSERT_TRUE(core::save_speech_added_list(speech, {{.id = id, .name = id, .url = "http://x/y.bin"}}));
    std::string head = "lmgg";
    for (int i = 0; i < 4; ++i) head.push_back(static_cast<char>((vocabulary >> (8 * i)) & 0xFF));
    write_all(speech_part_path(speech, id), head + "rest");
    ASSERT_TRUE(finish_speech_download(speech, {.id = id}));
    const auto list = core::read_speech_added_list(speech);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].languages, languages);
    EXPECT_EQ(list[0].size, 12u);
    EXPECT_TRUE(fs::exists(speech.path / (id + ".bin")));
  }
  // Not a Whisper file: the entry and its files go.
  ASSERT_TRUE(
      core::save_speech_added_list(speech, {{.id = "added-bad", .name = "b", .url = "http://x/y.bin"}}));
  write_all(speech_part_path(speech, "added-bad"), "not a model");
  auto failed = finish_speech_download(speech, {.id = "added-bad"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "This file is not a Whisper model (a whisper.cpp .bin file).");
  EXPECT_TRUE(core::read_speech_added_list(speech).empty());
  EXPECT_FALSE(fs::exists(speech_part_path(speech, "added-bad")));
}

Entry voice_archive_entry(const std::string& id, const std::string& archive) {
  return {.id = id, .name = id, .size = archive.size(), .url = "u", .sha256 = sha256_hex(archive)};
}

TEST_F(SpeechDownload, ArchivesUnpackSafelyAndShareTheEspeakData) {
  const std::string archive = make_tar_bz2({
      {.path = "top/", .dir = true},
      {.path = "top/model.onnx", .body = "model"},
      {.path = "top/tokens.txt", .body = "a 1\n"},
      {.path = "top/espeak-ng-data/phontab", .body = "phon"},
      {.path = "top/../escaped.txt", .body = "out"},
      {.path = "top/sub/../../escaped2.txt", .body = "out"},
      {.path = "top/link", .link = "/etc/passwd"},
      {.path = "top/hard", .hard_link = "top/model.onnx"},
      {.path = "top/tokens.txt", .hard_link = "top/model.onnx"},
      {.path = "toplevel.txt", .body = "top"},
  });
  const fs::path shared = voices.path / "espeak-ng-data";
  // The first Piper voice brings the shared data.
  write_all(speech_part_path(voices, "piper-en-gb-slate"), archive);
  ASSERT_TRUE(finish_speech_download(voices, voice_archive_entry("piper-en-gb-slate", archive)));
  const fs::path slate = voices.path / "piper-en-gb-slate";
  EXPECT_EQ(read_all(slate / "model.onnx"), "model");
  EXPECT_EQ(read_all(slate / "tokens.txt"), "a 1\n");
  EXPECT_EQ(read_all(shared / "phontab"), "phon");
  EXPECT_FALSE(fs::exists(slate / "espeak-ng-data"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(slate / "link")));
  EXPECT_FALSE(fs::exists(slate / "hard"));
  EXPECT_FALSE(fs::exists(slate / "toplevel.txt"));
  EXPECT_FALSE(fs::exists(voices.path / "escaped.txt"));
  EXPECT_FALSE(fs::exists(voices.path / "escaped2.txt"));
  EXPECT_FALSE(fs::exists(home.path() / "escaped2.txt"));
  EXPECT_FALSE(fs::exists(voices.path / "piper-en-gb-slate.unpacking"));
  EXPECT_FALSE(fs::exists(speech_part_path(voices, "piper-en-gb-slate")));

  // A second drops its copy; a Kokoro voice writes none.
  write_all(shared / "phontab", "kept");
  write_all(speech_part_path(voices, "piper-de-basalt"), archive);
  ASSERT_TRUE(finish_speech_download(voices, voice_archive_entry("piper-de-basalt", archive)));
  EXPECT_FALSE(fs::exists(voices.path / "piper-de-basalt" / "espeak-ng-data"));
  EXPECT_EQ(read_all(shared / "phontab"), "kept");
  write_all(speech_part_path(voices, "kokoro"), archive);
  ASSERT_TRUE(finish_speech_download(voices, voice_archive_entry("kokoro", archive)));
  EXPECT_FALSE(fs::exists(voices.path / "kokoro" / "espeak-ng-data"));
  EXPECT_EQ(read_all(voices.path / "kokoro" / "model.onnx"), "model");

  // The shared data stays while a Piper voice is there.
  prune_shared_espeak_data(voices);
  EXPECT_TRUE(fs::exists(shared));
  fs::remove_all(slate);
  fs::remove_all(voices.path / "piper-de-basalt");
  prune_shared_espeak_data(voices);
  EXPECT_FALSE(fs::exists(shared));
}

TEST_F(SpeechDownload, AnArchiveOfTooManyMembersStopsAndLeavesNothing) {
  // Members at the top level are skipped, so the count alone stops it.
  archive* writer = archive_write_new();
  archive_write_add_filter_bzip2(writer);
  archive_write_set_format_pax_restricted(writer);
  const fs::path part = speech_part_path(voices, "piper-de-basalt");
  fs::create_directories(voices.path);
  archive_write_open_filename(writer, part.c_str());
  archive_entry* entry = archive_entry_new();
  archive_entry_set_filetype(entry, AE_IFDIR);
  archive_entry_set_perm(entry, 0755);
  for (std::uint64_t i = 0; i <= kArchiveMostMembers; ++i) {
    archive_entry_set_pathname(entry, ("d" + std::to_string(i) + "/").c_str());
    archive_write_header(writer, entry);
  }
  archive_entry_free(entry);
  archive_write_close(writer);
  archive_write_free(writer);
  auto failed = install_voice_archive(voices, {.id = "piper-de-basalt"}, part);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, kArchiveTooLargeText);
  EXPECT_FALSE(fs::exists(voices.path / "piper-de-basalt.unpacking"));
  EXPECT_FALSE(fs::exists(voices.path / "piper-de-basalt"));
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(SpeechDownload, AnArchiveThatUnpacksToMoreThanItsLimitStopsAndLeavesNothing) {
  const std::string archive = make_tar_bz2({
      {.path = "top/model.onnx", .body = std::string(600, 'm')},
      {.path = "top/tokens.txt", .body = std::string(400, 't')},
  });
  const fs::path part = speech_part_path(voices, "piper-de-basalt");
  for (const auto& [most, installs] :
       std::vector<std::pair<std::uint64_t, bool>>{{999, false}, {1000, true}}) {
    SCOPED_TRACE(most);
    write_all(part, archive);
    const auto done = install_voice_archive(voices, {.id = "piper-de-basalt"}, part, {.most_bytes = most});
    EXPECT_EQ(done.has_value(), installs);
    if (!installs) {
      EXPECT_EQ(done.error().message, kArchiveTooLargeText);
    }
    EXPECT_EQ(fs::exists(voices.path / "piper-de-basalt"), installs);
    EXPECT_FALSE(fs::exists(voices.path / "piper-de-basalt.unpacking"));
    EXPECT_FALSE(fs::exists(part));
  }
}

// The .onnx.json of the test voice: its tokens as the phoneme map.
nlohmann::json test_voice_settings() {
  nlohmann::json map = nlohmann::json::object();
  std::ifstream tokens(fs::path(DOSKEL_TEST_MODELS_DIR) / "voices" / "test-piper" / "tokens.txt");
  for (std::string line; std::getline(tokens, line);) {
    const auto blank = line.rfind(' ');
    map[line.substr(0, blank)] = {std::stoi(line.substr(blank + 1))};
  }
  return {{"phoneme_id_map", map},
          {"audio", {{"sample_rate", 22050}, {"quality", "low"}}},
          {"espeak", {{"voice", "en-us"}}},
          {"language", {{"code", "en_US"}, {"name_english", "English"}}},
          {"dataset", "test"},
          {"num_speakers", 1}};
}

// What python3-onnx reads as the model's metadata, "key=value" per line.
std::string onnx_metadata_of(const fs::path& model) {
  // Debian's python3, which has python3-onnx, as the test models are made.
  const std::string command =
      "/usr/bin/python3 -c 'import onnx, sys\nfor p in onnx.load(sys.argv[1]).metadata_props: "
      "print(p.key + \"=\" + p.value)' '" +
      model.string() + "' 2>&1";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    ::pclose(pipe);
  }
  return out;
}

// A Piper voice as its makers publish it, a graph without metadata and its
// .onnx.json: the folder it becomes carries the seven props as ONNX reads
// them, and the voice engine says text with it.
TEST_F(SpeechDownload, ABarePiperFileBecomesAVoiceTheEngineSpeaksWith) {
  const std::string id = "added-bare";
  ASSERT_TRUE(core::save_speech_added_list(voices, {{.id = id, .name = "p", .url = "http://x/v.onnx"}}));
  fs::copy_file(fs::path(DOSKEL_TEST_MODELS_DIR) / "piper-bare.onnx", speech_part_path(voices, id));
  ASSERT_EQ(onnx_metadata_of(speech_part_path(voices, id)), "");
  write_all(voices.path / (id + ".onnx.json"), test_voice_settings().dump());
  fs::create_directory_symlink(DOSKEL_ESPEAK_NG_DATA, voices.path / "espeak-ng-data");
  const auto done = finish_speech_download(voices, {.id = id});
  ASSERT_TRUE(done) << done.error().message;

  EXPECT_EQ(onnx_metadata_of(voices.path / id / "en_US-test-low.onnx"),
            "model_type=vits\ncomment=piper\nlanguage=English\nvoice=en-us\nhas_espeak=1\nn_speakers=1\n"
            "sample_rate=22050\n");
  EXPECT_EQ(core::read_speech_added_list(voices).at(0).languages, "en-US");
  LoadedVoice engine(make_sherpa_voice_maker(), {});
  const auto said = engine.synthesize(voices.path / id, id, id, 1.0f, "Hello there.");
  ASSERT_TRUE(said) << said.error().message;
  EXPECT_EQ(said->rate, 22050);
  EXPECT_FALSE(said->samples.empty());
}

TEST_F(SpeechDownload, ASinglePiperFileBecomesAFolderWithMetadataAndTokens) {
  const std::string id = "added-piper";
  ASSERT_TRUE(core::save_speech_added_list(voices, {{.id = id, .name = "p", .url = "http://x/v.onnx"}}));
  const std::string model = std::string("\x08\x07", 2) + "onnx";
  write_all(speech_part_path(voices, id), model);
  const std::string json =
      R"({"phoneme_id_map": {"a": [5], " ": [3], "b\n": [1], "bad": []}, "audio": {"sample_rate": 22050,)"
      R"( "quality": "medium"}, "espeak": {"voice": "en-gb-x-rp"}, "num_speakers": 0,)"
      R"( "language": {"code": "en_GB"}, "dataset": "slate"})";
  write_all(voices.path / (id + ".onnx.json"), json);
  write_all(voices.path / "espeak-ng-data" / "phontab", "phon");
  auto done = finish_speech_download(voices, {.id = id});
  ASSERT_TRUE(done) << done.error().message;
  const fs::path folder = voices.path / id;
  EXPECT_EQ(read_all(folder / "tokens.txt"), "  3\na 5\n");
  EXPECT_EQ(read_all(folder / "en_GB-slate-medium.onnx.json"), json);
  const std::string installed = read_all(folder / "en_GB-slate-medium.onnx");
  EXPECT_EQ(installed, model + piper_metadata_props("en-gb-x-rp", "en-gb-x-rp", 1, 22050));
  EXPECT_FALSE(fs::exists(voices.path / (id + ".onnx.json")));
  EXPECT_EQ(core::read_speech_added_list(voices).at(0).languages, "en-GB");

  // The props themselves, byte for byte: field 14, key 1, value 2.
  const std::string one = piper_metadata_props("L", "V", 4, 16000);
  EXPECT_TRUE(one.starts_with(std::string("\x72\x12\x0a\x0amodel_type\x12\x04vits", 20)));
  EXPECT_NE(one.find(std::string("\x0a\x0an_speakers\x12\x01"
                                 "4",
                                 15)),
            std::string::npos);
}

// The built-in entry's digest is a build setting: without it no archive
// could be checked, so none is fetched or installed; with it the archive
// must match.
TEST_F(SpeechDownload, EspeakDataIsInstalledOnlyWithItsDigest) {
  const std::string archive = make_tar_bz2({{.path = "espeak-ng-data/phontab", .body = "phon"}});
  server.answer("GET /espeak.tar.bz2", 200, archive, "application/octet-stream");
  const std::atomic<bool> cancel{false};
  for (const std::string& digest : {std::string(), std::string(64, '0')}) {
    SCOPED_TRACE(digest);
    Entry entry = espeak_data_entry();
    entry.url = server.url() + "/espeak.tar.bz2";
    entry.size = archive.size();
    entry.sha256 = digest;
    set_espeak_data_entry_for_tests(entry);
    const auto fetched = download_speech_file(voices, nullptr, cancel);
    set_espeak_data_entry_for_tests(std::nullopt);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().message, kSpeechNotExpectedText);
    EXPECT_FALSE(fs::exists(voices.path / "espeak-ng-data"));
    EXPECT_FALSE(fs::exists(speech_part_path(voices, "espeak-ng-data")));
  }
  // Only the archive with a digest to check against was asked for.
  EXPECT_EQ(server.requests().size(), 1u);
}

// Two added voices downloaded at once, each a bare .onnx with its .onnx.json
// at the same address, and no espeak-ng data yet: it is fetched once, both
// voices install and the first to finish is in use.
TEST_F(SpeechDownload, TwoAddedVoicesAtOnceFetchTheSharedDataOnceAndBothInstall) {
  testing::ScopedEnv env;
  env.set("BRISEL_HOME", home.path().string());
  AppState state;
  const std::string archive = make_tar_bz2({{.path = "espeak-ng-data/phontab", .body = "phon"}});
  std::atomic<int> espeak_asked{0};
  server.on("GET /espeak.tar.bz2", [&](const httplib::Request&, httplib::Response& res) {
    ++espeak_asked;
    res.set_content(archive, "application/octet-stream");
  });
  set_espeak_data_entry_for_tests(Entry{.id = "espeak-ng-data",
                                        .name = "espeak-ng-data",
                                        .size = archive.size(),
                                        .url = server.url() + "/espeak.tar.bz2",
                                        .sha256 = sha256_hex(archive)});
  const std::string model = read_all(fs::path(DOSKEL_TEST_MODELS_DIR) / "piper-bare.onnx");
  const std::string settings = test_voice_settings().dump();
  std::vector<Entry> added;
  for (const char* name : {"a", "b"}) {
    const std::string path = std::string("/") + name + ".onnx";
    server.answer("GET " + path, 200, model, "application/octet-stream");
    server.answer("GET " + path + ".json", 200, settings, "application/json");
    added.push_back({.id = std::string("added-") + name, .name = name, .url = server.url() + path + "?x=1"});
  }
  ASSERT_TRUE(core::save_speech_added_list(voices, added));

  Result<void> first, second;
  std::thread a([&] { first = run_speech_download(state, speech, voices, added[0], false); });
  std::thread b([&] { second = run_speech_download(state, speech, voices, added[1], false); });
  a.join();
  b.join();
  set_espeak_data_entry_for_tests(std::nullopt);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(espeak_asked.load(), 1);
  for (const Entry& voice : added) {
    EXPECT_TRUE(inspect_voice_folder(voices.path / voice.id)) << voice.id;
    EXPECT_FALSE(fs::exists(voices.path / (voice.id + ".onnx.json"))) << voice.id;
  }
  // The settings beside each voice were asked at its address with ".json"
  // before the query.
  std::size_t settings_asked = 0;
  for (const auto& request : server.requests()) settings_asked += request.path.ends_with(".onnx.json");
  EXPECT_EQ(settings_asked, 2u);
  const auto in_use = current_voice_model(state);
  ASSERT_TRUE(in_use);
  EXPECT_TRUE(*in_use == "added-a" || *in_use == "added-b") << *in_use;
}

// The .onnx.json beside an added voice's .onnx comes from the voice's address
// with ".json" before its query; a missing one or one over 4 MiB is refused,
// and a body without end is not read past that limit.
TEST_F(SpeechDownload, AVoicesOnnxJsonIsFetchedBesideItWithinItsLimit) {
  write_all(voices.path / "espeak-ng-data" / "phontab", "phon");
  server.answer("GET /v.onnx.json", 200, "{}", "application/json");
  server.answer("GET /full.onnx.json", 200, std::string(kOnnxJsonMostBytes, ' '), "application/json");
  server.answer("GET /over.onnx.json", 200, std::string(kOnnxJsonMostBytes + 1, ' '), "application/json");
  std::atomic<std::uint64_t> sent{0};
  const std::string piece(65536, ' ');
  server.on("GET /endless.onnx.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [&](std::size_t, httplib::DataSink& sink) {
      if (sent >= (256u << 20)) {
        sink.done();
        return true;
      }
      if (!sink.write(piece.data(), piece.size())) return false;
      sent += piece.size();
      return true;
    });
  });
  const std::atomic<bool> cancel{false};
  struct Case {
    std::string path, error;
    std::size_t kept;  // bytes of the .onnx.json written
  };
  int n = 0;
  for (const Case& c : std::vector<Case>{
           {"/v.onnx?x=1", "", 2},
           {"/full.onnx", "", kOnnxJsonMostBytes},
           {"/over.onnx", std::string(kOnnxJsonMissingText), 0},
           {"/missing.onnx", std::string(kOnnxJsonMissingText), 0},
           {"/endless.onnx#top", std::string(kOnnxJsonMissingText), 0},
           {"/v.tar.bz2", "", 0},
       }) {
    SCOPED_TRACE(c.path);
    const Entry entry{.id = "added-" + std::to_string(++n), .name = "v", .url = server.url() + c.path};
    const auto fetched = download_speech_file(voices, &entry, cancel);
    const fs::path json = voices.path / (entry.id + ".onnx.json");
    if (c.error.empty()) {
      ASSERT_TRUE(fetched) << fetched.error().message;
    } else {
      ASSERT_FALSE(fetched);
      EXPECT_EQ(fetched.error().message, c.error);
    }
    EXPECT_EQ(fs::exists(json) ? fs::file_size(json) : 0u, c.kept);
  }
  EXPECT_LT(sent.load(), 64u << 20);
  // The archive's address asks for no settings; each .onnx's did once.
  EXPECT_EQ(server.requests().size(), 5u);
}

TEST_F(SpeechDownload, TwoVoicesNeedingTheEspeakDataFetchItOnce) {
  const std::string archive = make_tar_bz2({{.path = "espeak-ng-data/phontab", .body = "phon"}});
  std::atomic<int> fetched{0};
  server.on("GET /espeak.tar.bz2", [&](const httplib::Request&, httplib::Response& res) {
    ++fetched;
    res.set_content(archive, "application/octet-stream");
  });
  set_espeak_data_entry_for_tests(Entry{.id = "espeak-ng-data",
                                        .name = "espeak-ng-data",
                                        .size = archive.size(),
                                        .url = server.url() + "/espeak.tar.bz2",
                                        .sha256 = sha256_hex(archive)});
  std::atomic<bool> cancel{false};
  Result<void> first, second;
  std::thread a([&] { first = download_speech_file(voices, nullptr, cancel); });
  std::thread b([&] { second = download_speech_file(voices, nullptr, cancel); });
  a.join();
  b.join();
  set_espeak_data_entry_for_tests(std::nullopt);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(fetched.load(), 1);
  EXPECT_EQ(read_all(voices.path / "espeak-ng-data" / "phontab"), "phon");
}

}  // namespace
}  // namespace doskel::app
