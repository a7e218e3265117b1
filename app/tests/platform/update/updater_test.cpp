#include "app/platform/update/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/tests/support/http_double.hpp"
#include "base/error.hpp"
#include "temp_dir.hpp"
#include "test_signer.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_program(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), 0755);
}

// The product's download site: a manifest, a signed package and a tampered
// copy of it.
struct DownloadSite {
  testing::TestSigner signer;
  testing::HttpDouble server;
  std::string package = "#!/bin/sh\necho 0.9.4\n";
  std::string tampered = "#!/bin/sh\necho 6.6.6\n";

  DownloadSite() {
    server.answer("GET /pkg/good", 200, package, "application/octet-stream");
    server.answer("GET /pkg/bad", 200, tampered, "application/octet-stream");
    publish("0.9.4", "/pkg/good");
  }
  void publish(const std::string& version, const std::string& path,
               const std::string& platform = "linux-x86_64") {
    const json manifest = {
        {"version", version},
        {"notes", "Faster."},
        {"platforms", {{platform, {{"url", server.url() + path}, {"signature", signer.sign(package)}}}}}};
    server.answer("GET /downloads/latest.json", 200, manifest.dump());
  }
  UpdaterConfig config(const std::filesystem::path& program) const {
    UpdaterConfig c;
    c.endpoints = {server.url() + "/downloads/latest.json"};
    c.public_key = signer.public_key_line();
    c.program_path = program;
    c.arch = "x86_64";
    return c;
  }
};

std::vector<json> run_install(const UpdaterConfig& config, Result<bool>& result) {
  std::vector<json> events;
  result = install_update_and_restart(
      config,
      [&](std::uint64_t done, std::optional<std::uint64_t> total) {
        events.push_back({{"done", done}, {"total", total ? json(*total) : json()}});
      },
      {[](int) { return false; }, [] { FAIL() << "no restart expected"; }});
  return events;
}

TEST(Updater, RefusesATamperedPackageAndReplacesNothing) {
  DownloadSite site;
  doskel::testing::TempDir dir;
  const auto program = dir / "doskel";
  write_program(program, "#!/bin/sh\necho 0.9.3\n");
  site.publish("0.9.4", "/pkg/bad");

  Result<bool> result;
  const auto events = run_install(site.config(program), result);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the update's signature does not match its contents");
  EXPECT_FALSE(events.empty());  // it was downloaded, then refused
  EXPECT_EQ(read_file(program), "#!/bin/sh\necho 0.9.3\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no leftovers
}

std::string read_all(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

TEST(Updater, InstallsASignedPackageAndTheRestartedProgramReportsItsNewVersion) {
  // The child is forked before the download site starts its thread: a child
  // forked while another thread holds an allocator's lock waits for it
  // forever. It learns where to install from through a pipe instead.
  int setup[2];
  int out[2];
  ASSERT_EQ(pipe(setup), 0);
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(setup[1]);
    close(out[0]);
    dup2(out[1], STDOUT_FILENO);
    std::istringstream given(read_all(setup[0]));
    UpdaterConfig config;
    std::string endpoint;
    std::string program;
    std::getline(given, endpoint);
    std::getline(given, config.public_key);
    std::getline(given, program);
    config.endpoints = {endpoint};
    config.program_path = program;
    config.arch = "x86_64";
    // The shell's side: the event loop ends on the restart code and then
    // starts the marked program.
    auto result = install_update_and_restart(config, nullptr,
                                             {[](int code) {
                                                if (code != restart_exit_code) return false;
                                                std::thread([] { restart_if_marked(); }).detach();
                                                return true;
                                              },
                                              nullptr});
    // Reached only when the installation failed.
    std::printf("failed: %s\n", result ? "answered" : result.error().message.c_str());
    std::fflush(stdout);
    _exit(1);
  }
  close(setup[0]);
  close(out[1]);
  DownloadSite site;
  doskel::testing::TempDir dir;
  const auto program = dir / "doskel";
  write_program(program, "#!/bin/sh\necho 0.9.3\n");
  const auto config = site.config(program);
  EXPECT_TRUE(can_install_update(config));
  const std::string given =
      config.endpoints.front() + "\n" + config.public_key + "\n" + program.string() + "\n";
  EXPECT_EQ(write(setup[1], given.data(), given.size()), static_cast<ssize_t>(given.size()));
  close(setup[1]);

  const std::string said = read_all(out[0]);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(said, "0.9.4\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(program), site.package);
  struct stat st {};
  ASSERT_EQ(stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(Updater, AnswersFalseOrTheErrorTextWhenItCannotInstall) {
  DownloadSite site;
  doskel::testing::TempDir dir;
  const auto program = dir / "doskel";
  write_program(program, "#!/bin/sh\necho 0.9.3\n");
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::variant<bool, std::string> expected;
  };
  const std::vector<Case> cases = {
      {"not newer", [&] { site.publish("0.9.3", "/pkg/good"); }, false},
      {"no manifest", [&] { site.server.answer("GET /downloads/latest.json", 404, "gone"); }, false},
      {"unreadable manifest", [&] { site.server.answer("GET /downloads/latest.json", 200, "{\"version\":"); },
       false},
      {"no package for this platform", [&] { site.publish("0.9.4", "/pkg/good", "linux-aarch64"); }, false},
      {"package missing", [&] { site.publish("0.9.4", "/pkg/missing"); },
       std::string("Download request failed with status: 404 Not Found")},
  };
  for (const Case& c : cases) {
    c.arrange();
    Result<bool> result;
    run_install(site.config(program), result);
    if (std::holds_alternative<bool>(c.expected)) {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      EXPECT_EQ(*result, std::get<bool>(c.expected)) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), std::get<std::string>(c.expected)) << c.name;
    }
    EXPECT_EQ(read_file(program), "#!/bin/sh\necho 0.9.3\n") << c.name;
  }

  // A package address that is not https:// is never fetched.
  const json manifest = {
      {"version", "0.9.4"},
      {"platforms", {{"linux-x86_64", {{"url", "http://downloads.invalid/pkg"}, {"signature", "x"}}}}}};
  site.server.answer("GET /downloads/latest.json", 200, manifest.dump());
  Result<bool> result;
  run_install(site.config(program), result);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("refused the address http://downloads.invalid/pkg"))
      << result.error();

  // The updater cannot be made: no endpoints, no key, an unknown processor,
  // a program that cannot be replaced.
  auto config = site.config(program);
  config.endpoints.clear();
  run_install(config, result);
  EXPECT_EQ(result.error(), "Updater does not have any endpoints set.");
  EXPECT_FALSE(can_install_update(config));
  config = site.config(program);
  config.public_key.clear();
  EXPECT_FALSE(can_install_update(config));
  config = site.config(program);
  config.arch = "sparc";
  EXPECT_FALSE(can_install_update(config));
  config = site.config(dir / "missing" / "doskel");
  EXPECT_FALSE(can_install_update(config));
}

TEST(Updater, ReportsTheDownloadChunkByChunkWithTheAnnouncedSize) {
  DownloadSite site;
  const std::string big(1000, 'x');
  site.server.on("GET /pkg/sized", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(big.size(), "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               const std::size_t n = std::min<std::size_t>(400, big.size() - offset);
                               sink.write(big.data() + offset, n);
                               std::this_thread::sleep_for(std::chrono::milliseconds(20));
                               return true;
                             });
  });
  site.server.on("GET /pkg/streamed", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [&](std::size_t offset, httplib::DataSink& sink) {
                                       if (offset >= big.size()) {
                                         sink.done();
                                         return true;
                                       }
                                       sink.write(big.data() + offset, 500);
                                       return true;
                                     });
  });
  doskel::testing::TempDir dir;
  write_program(dir / "doskel", "old");
  const auto updater = Updater::create(site.config(dir / "doskel"));
  ASSERT_TRUE(updater);

  for (const std::string path : {"/pkg/sized", "/pkg/streamed"}) {
    std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> chunks;
    const auto result = updater->download_and_install(
        {"0.9.4", site.server.url() + path, site.signer.sign(big)},
        [&](std::size_t size, std::optional<std::uint64_t> total) { chunks.emplace_back(size, total); });
    ASSERT_TRUE(result) << result.error();
    std::size_t done = 0;
    for (const auto& [size, total] : chunks) {
      done += size;
      if (path == "/pkg/sized") {
        EXPECT_EQ(total, 1000u);
      } else {
        EXPECT_EQ(total, std::nullopt);
      }
    }
    EXPECT_EQ(done, 1000u) << path;
    if (path == "/pkg/sized") {
      EXPECT_GE(chunks.size(), 3u);
    }
  }
  EXPECT_EQ(read_file(dir / "doskel"), big);
}

}  // namespace
}  // namespace doskel::app
