/*
 * Runs the desktop commands through the dispatcher: the autostart entry, opening links and mail,
 * and moving the library between this computer and a server. The base fixture points the home and
 * config folders at a temporary one and replaces the restart with a hook that records the program,
 * so a successful switch shows up in restarted_into. LibrarySwitch adds starting settings and an
 * HTTP double for the health check; a switch checks the address and the server, saves the
 * settings, checks the program file and only then restarts. Link tests register shell scripts as
 * default programs and poll for their output. The real restart runs in a child process.
 */
#include "app/commands/desktop_commands.hpp"
#include "app/library/library_switch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/tests/support/command_fixture.hpp"
#include "app/tests/support/http_double.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "app/platform/launch/program_args.hpp"
#include "app/platform/settings/config.hpp"
#include "app/platform/update/updater.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;
using testing::HttpDouble;

// A missing file reads as an empty string, so comparing with the expected text also fails when
// nothing was written.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns the path so that it can serve in an initializer. The execute bit matters: a switch
// refuses to restart into a program file without it.
fs::path write_program(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

class DesktopCommands : public testing::CommandFixture {
 protected:
  DesktopCommands() {
    env.set("BRISEL_HOME", home.path().string());
    env.set("XDG_CONFIG_HOME", (home / "xdg-config").string());
    DesktopCommandHooks hooks;
    hooks.restart = [this](const fs::path& program) { restarted_into = program; };
    // The hook reads the member at the time of the call, so a test can clear or replace program
    // after construction and the next command sees the new value.
    hooks.program_path = [this] { return program; };
    register_desktop_commands(dispatcher, hooks);
  }

  doskel::testing::TempDir home;
  testing::ScopedEnv env;
  // Must stay below home, where the file is created. It is a real executable because the switch
  // checks the file before it calls the restart hook.
  fs::path program = write_program(home / "doskel", "#!/bin/sh\n");
  // Stays empty until the restart hook runs, so an empty value proves that no restart was asked
  // for.
  std::optional<fs::path> restarted_into;
};

TEST_F(DesktopCommands, RunAtStartupWritesAndRemovesTheAutostartEntry) {
  EXPECT_EQ(call("get_run_at_startup", with_token()).value, false);
  const auto on = call("set_run_at_startup", with_token({{"enabled", true}}));
  ASSERT_TRUE(on.ok) << on.value;
  EXPECT_EQ(on.value, true);
  // The space before and the line break after make sure that --autostart is a whole argument and
  // the last one on its line.
  EXPECT_NE(read_text(home / "xdg-config" / "autostart" / "doskel.desktop").find(" --autostart\n"),
            std::string::npos);
  EXPECT_EQ(call("get_run_at_startup", with_token()).value, true);
  EXPECT_EQ(call("set_run_at_startup", with_token({{"enabled", false}})).value, false);
  EXPECT_FALSE(fs::exists(home / "xdg-config" / "autostart" / "doskel.desktop"));
}

// Both commands are called without a token and still answer null, whether the symbol name is
// plausible, empty or contains a space.
TEST_F(DesktopCommands, PlatformRequestsAnswerNull) {
  for (const char* name : {"square.and.arrow.up", "", "has space"})
    EXPECT_EQ(call("sf_symbol", {{"name", name}}).value, nullptr) << name;
  EXPECT_EQ(call("open_menu", {{"key", "f"}}).value, nullptr);
}

// The default program for https links is a recorder registered in a data
// folder of the test's own, so the real desktop's choice never runs.
TEST_F(DesktopCommands, OpenLinkHandsOnlyHttpsToTheDefaultProgram) {
  const fs::path data = home / "xdg-data";
  const fs::path out = home / "opened.txt";
  fs::create_directories(data / "applications");
  const fs::path script = home / "record-link";
  // The script writes to a .part file and renames it. The rename puts the complete file in place
  // in one step, so the polling below cannot read half an address.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << out.string() << ".part' && mv '"
                        << out.string() << ".part' '" << out.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(data / "applications" / "record-link.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/https;\n";
  std::ofstream(data / "applications" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=record-link.desktop\n";
  env.set("XDG_DATA_HOME", data.string());
  // Only the test's folder is listed, so handlers installed on the system are not considered.
  env.set("XDG_DATA_DIRS", data.string());

  // The two refusals come from different rules: http is a web address but not a link this command
  // opens, while ftp is not accepted as an address at all.
  EXPECT_EQ(call("open_link", with_token({{"url", "http://x"}})).value, "Only https links can be opened.");
  EXPECT_EQ(call("open_link", with_token({{"url", "ftp://x/y"}})).value,
            "Only http and https addresses can be opened.");
  EXPECT_EQ(call("open_link", {{"token", "wrong"}, {"url", "example.com"}}).value, "unauthorized");
  EXPECT_FALSE(fs::exists(out));

  const auto opened = call("open_link", with_token({{"url", "example.com"}}));
  ASSERT_TRUE(opened.ok) << opened.value;
  EXPECT_EQ(opened.value, nullptr);
  // The opener does not wait for the program; the recorder's file appears
  // once it has run.
  for (int i = 0; i < 1000 && !fs::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_text(out), "https://example.com/");
}

// The browser and the mail program each get only their own kind of address,
// in its normal form; recorders stand in for both.
TEST_F(DesktopCommands, BrowserAndMailProgramEachOpenTheirOwnAddresses) {
  const fs::path data = home / "xdg-data";
  fs::create_directories(data / "applications");
  // The stream stays open across the loop because each scheme adds its own line.
  std::ofstream list(data / "applications" / "mimeapps.list");
  list << "[Default Applications]\n";
  // Each scheme has its own script and output file, so the file that appears shows which program
  // received the address.
  for (const std::string scheme : {"https", "mailto"}) {
    const fs::path script = home / ("record-" + scheme);
    const fs::path out = home / (scheme + ".txt");
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << out.string() << ".part' && mv '"
                          << out.string() << ".part' '" << out.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(data / "applications" / ("record-" + scheme + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/" << scheme << ";\n";
    list << "x-scheme-handler/" << scheme << "=record-" << scheme << ".desktop\n";
  }
  // Closing writes out the buffered lines. Without it the commands could find an incomplete list
  // of default programs.
  list.close();
  env.set("XDG_DATA_HOME", data.string());
  env.set("XDG_DATA_DIRS", data.string());

  struct Refusal {
    const char* command;
    const char* url;
    const char* answer;
  };
  for (const Refusal& r : std::initializer_list<Refusal>{
           {"open_in_system_browser", "file:///etc/hosts",
            "Only web addresses can be opened in the browser."},
           {"open_in_system_browser", "data:x", "Only web addresses can be opened in the browser."},
           {"open_in_system_browser", "mailto:a@x.org", "Only web addresses can be opened in the browser."},
           {"open_in_system_browser", "example.org", "That is not a web address."},
           {"open_email", "https://x", "Only email addresses can be opened in the email app."},
           {"open_email", "a@x.org", "That is not an email address."},
       }) {
    const auto answer = call(r.command, with_token({{"url", r.url}}));
    EXPECT_FALSE(answer.ok) << r.url;
    EXPECT_EQ(answer.value, r.answer) << r.command << " " << r.url;
  }
  EXPECT_EQ(call("open_email", {{"token", "wrong"}, {"url", "mailto:a@x.org"}}).value, "unauthorized");
  EXPECT_FALSE(fs::exists(home / "https.txt"));
  EXPECT_FALSE(fs::exists(home / "mailto.txt"));

  // Waits at most 1000 times 10 ms, about ten seconds. After that the missing file reads as empty
  // and the comparison fails, so the test cannot hang.
  const auto wait_for = [&](const fs::path& out) {
    for (int i = 0; i < 1000 && !fs::exists(out); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_text(out);
  };
  // The surrounding spaces are dropped, the scheme becomes lower case and the root path is added.
  const auto browser = call("open_in_system_browser", with_token({{"url", " HTTPS://example.org "}}));
  ASSERT_TRUE(browser.ok) << browser.value;
  EXPECT_EQ(browser.value, nullptr);
  EXPECT_EQ(wait_for(home / "https.txt"), "https://example.org/");
  const auto mail =
      call("open_email", with_token({{"url", "mailto:a@x.org,b@y.org?subject=Hi&body=a%0D%0Ab"}}));
  ASSERT_TRUE(mail.ok) << mail.value;
  // The mail address must arrive unchanged, with both recipients and the line break in the body
  // still encoded as %0D%0A.
  EXPECT_EQ(wait_for(home / "mailto.txt"), "mailto:a@x.org,b@y.org?subject=Hi&body=a%0D%0Ab");
}

class LibrarySwitch : public DesktopCommands {
 protected:
  // Both login choices start switched on, so a test can tell whether a switch cleared or kept
  // them. The settings are put only into the state, so config.toml does not exist until a command
  // saves it.
  LibrarySwitch() {
    Config config;
    config.own_login = true;
    config.own_login_any_role = true;
    config.storage = Storage{StorageMode::local, std::nullopt};
    state.config.set(config);
  }
  // The app speaks protocol 2, so 2 is accepted and 3 serves as the mismatch.
  void serve_health(int protocol) {
    server.answer("GET /v1/health", 200,
                  R"({"name":"brisel-server","version":"1.0","protocol":)" + std::to_string(protocol) + "}");
  }
  fs::path config_file() const { return home / "config.toml"; }

  HttpDouble server;
};

TEST_F(LibrarySwitch, MovesToACheckedServerAndRestarts) {
  serve_health(2);
  // The address is typed with leading spaces and two trailing slashes. Both are removed before it
  // is used, so the saved address equals server.url() and the request path has a single slash.
  const auto answer =
      call("set_app_mode", with_token({{"mode", "web"}, {"url", "  " + server.url() + "//"}}));
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, nullptr);
  const Config now = state.config.get();
  ASSERT_TRUE(now.storage);
  EXPECT_EQ(now.storage->mode, StorageMode::api);
  EXPECT_EQ(now.storage->api_url, server.url());
  // Moving to another place drops both login choices. Staying in the same place keeps them, as the
  // next test shows.
  EXPECT_FALSE(now.own_login);
  EXPECT_FALSE(now.own_login_any_role);
  // The file has to match the state because the restarted program reads its settings from there.
  EXPECT_EQ(load_config_from(config_file()).storage, now.storage);
  EXPECT_EQ(restarted_into, program);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/v1/health");
}

TEST_F(LibrarySwitch, StayingInPlaceKeepsTheLoginChoices) {
  // The mode is the one already in use, yet the command still succeeds and restarts.
  const auto answer = call("set_app_mode", with_token({{"mode", "local"}, {"url", ""}}));
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_TRUE(state.config.get().own_login);
  EXPECT_TRUE(state.config.get().own_login_any_role);
  EXPECT_EQ(restarted_into, program);
}

TEST_F(LibrarySwitch, RefusalsLeaveTheSettingsAndDoNotRestart) {
  serve_health(3);
  // The protocol is right and only the name is wrong, so this answer is refused for its name
  // alone.
  server.answer("GET /other/v1/health", 200, R"({"name":"someone-else","version":"1","protocol":2})");
  const std::string address_error =
      "Enter the server address as a web address, e.g. https://server.doskel.app";
  // Cutting off the scheme leaves just host and port, which must be refused even though a working
  // server listens there.
  const std::string port = server.url().substr(std::string("http://").size());
  struct Case {
    std::string mode, url, answer;
    bool contacts_server;
  };
  const std::vector<Case> cases = {
      {"web", server.url(), "the server speaks protocol 3 but this app speaks 2; update whichever is older",
       true},
      {"web", server.url() + "/other", server.url() + "/other is not a Doskel server", true},
      {"web", port, address_error, false},
      {"web", "   ", address_error, false},
      {"web", "ftp://example.org", address_error, false},
      {"web", "http://example.org",
       "Plain http:// server addresses are only accepted for this computer; use https://.", false},
      {"Local", "", "Unknown mode.", false},
  };
  for (const auto& c : cases) {
    // Comparing the request count before and after shows which refusals needed the server's reply
    // and which were made from the input alone.
    const std::size_t before = server.requests().size();
    const auto answer = call("set_app_mode", with_token({{"mode", c.mode}, {"url", c.url}}));
    EXPECT_FALSE(answer.ok) << c.url;
    EXPECT_EQ(answer.value, c.answer) << c.url;
    EXPECT_EQ(server.requests().size() > before, c.contacts_server) << c.url;
  }
  // The fixture never wrote this file, so its absence proves that no refused switch saved
  // anything.
  EXPECT_FALSE(fs::exists(config_file()));
  EXPECT_TRUE(state.config.get().own_login);
  EXPECT_FALSE(restarted_into);
}

TEST_F(LibrarySwitch, AProgramThatCannotBeFoundIsNotRestarted) {
  // The program_path hook now returns an empty path, which stands for an executable that cannot be
  // located.
  program.clear();
  EXPECT_EQ(call("set_app_mode", with_token({{"mode", "local"}, {"url", ""}})).value,
            "Could not restart: the program's own file cannot be found");
  EXPECT_FALSE(restarted_into);
}

// The settings already hold the new place, but the quit has not begun: the
// person reads why the program could not be started again.
TEST_F(LibrarySwitch, AProgramThatCannotBeStartedIsAnsweredBeforeTheQuit) {
  serve_health(2);
  // Read and write remain but the execute bit is gone, so the file exists and still cannot be
  // started.
  fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(call("set_app_mode", with_token({{"mode", "web"}, {"url", server.url()}})).value,
            "Could not restart: Permission denied");
  EXPECT_FALSE(restarted_into);
  EXPECT_EQ(load_config_from(config_file()).storage->mode, StorageMode::api);
  // A directory normally has execute bits, so a permission check alone would accept it. It is
  // refused by a separate check for a program file.
  program = home.path();
  EXPECT_EQ(call("set_app_mode", with_token({{"mode", "local"}, {"url", ""}})).value,
            "Could not restart: " + home.path().string() + " is not a program file");
  EXPECT_FALSE(restarted_into);
}

// The new run is started with nothing but the program's path, whatever this
// run was given (a start with --host-local would otherwise come back local).
TEST(LibrarySwitchRestart, StartsTheProgramWithoutThisRunsArguments) {
  doskel::testing::TempDir dir;
  const fs::path out = dir / "args";
  const fs::path program =
      write_program(dir / "doskel", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$*\" > '" + out.string() + "'\n");
  // A successful restart does not come back, so this runs in the child process of EXPECT_EXIT.
  // Status 3 is reached only if the restart returned, which is how status 0 shows that the script
  // took over.
  const auto restart_as_switched = [&program] {
    const char* argv[] = {"doskel", "--host-local", "--autostart", "--app", "7"};
    set_program_args(5, const_cast<char**>(argv));
    mark_restart(program, RestartArguments::None);
    (void)restart_if_marked();
    std::_Exit(3);
  };
  EXPECT_EXIT(restart_as_switched(), ::testing::ExitedWithCode(0), "");
  // The script prints its argument count, a bar and the arguments, so "0|" means that none of the
  // five recorded entries was passed on.
  EXPECT_EQ(read_text(out), "0|");
}

TEST(LoopbackHost, OnlyThisComputer) {
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.1.2.3", "[::1]"})
    EXPECT_TRUE(is_loopback_host(host)) << host;
  for (const char* host :
       {"example.org", "127.0.0.1.example.org", "128.0.0.1", "127.0.0.256", "10.0.0.1", "127.0.0"})
    EXPECT_FALSE(is_loopback_host(host)) << host;
}

}  // namespace
}  // namespace doskel::app
