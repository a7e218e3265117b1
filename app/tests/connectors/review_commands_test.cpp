// The review side of the connectors screen against a real library file and
// real connector folders: approving the manifest the person saw, the scan's
// problems, and the person's own folder opened by the desktop's default
// program (a recorder registered for folders in a data folder of the test's
// own).
#include "app/commands/connectors/review_commands.hpp"
#include "app/setup/app_state_setup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/connectors/connector_settings.hpp"
#include "app/connectors/folder_scan.hpp"
#include "app/connectors/plugin_approval.hpp"
#include "app/tests/connectors/mcp_test_support.hpp"
#include "app/tests/support/command_fixture.hpp"
#include "app/tests/support/forwarding_store.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "core/connectors/registry.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;
using mcp::testing::plugin_toml;
using nlohmann::json;

// The library file, with an approval write that can be made to go missing.
class ApprovalStore final : public store::testing::ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  // While lose_approvals is set, the write fails before it reaches the library file, so a test
  // sees a reported failure with no approval recorded. Otherwise the call goes through unchanged.
  Result<void> set_plugin_approval(const std::string& id, const std::string& hash) override {
    if (lose_approvals) return fail("disk says no");
    return ForwardingStore::set_plugin_approval(id, hash);
  }
  bool lose_approvals = false;
};

// A file that does not exist yet reads as an empty string, which lets the folder test poll with
// this until the recorder has written its log.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The tests hold the same store object as the state, so they can read back what a command wrote
// and make its writes fail. Scan results are reached through free functions, not through this
// object, which is why the destructor scans an empty list of folders.
class ConnectorReview : public testing::CommandFixture {
 protected:
  ConnectorReview() {
    env.set("BRISEL_HOME", home.path().string());
    auto opened = store::SqliteStore::open((home / "library.sqlite").string());
    EXPECT_TRUE(opened);
    library = std::make_shared<ApprovalStore>(*opened);
    state.store = library;
    install_connector_settings(state);
    register_connector_review_commands(dispatcher);
  }
  ~ConnectorReview() override { scan_connector_plugins(std::span<const ConnectorFolder>{}); }

  // Writing to the same sub again replaces the earlier manifest. The change counts only after the
  // next scan().
  void put(const std::string& sub, const std::string& text, const std::string& name = "connector.toml") {
    fs::create_directories(folder / sub);
    std::ofstream(folder / sub / name) << text;
  }
  // The folder need not exist: a test that has not called put() yet gets an empty scan without
  // problems.
  void scan() {
    const std::vector<ConnectorFolder> folders{{folder, PluginSource::User}};
    scan_connector_plugins(folders);
  }
  // Neither lookup is checked, so the id must belong to a plug-in that the last scan loaded. After
  // an edit and a rescan the hash is a different one.
  std::string hash_of(const std::string& id) {
    return core::connectors::find_connector(id)->plugin_info()->hash;
  }

  // Must stay above folder, whose initializer uses it.
  doskel::testing::TempDir home;
  testing::ScopedEnv env;
  std::shared_ptr<ApprovalStore> library;
  fs::path folder = home / "scanned";
};

// The four connectors differ in one point each: plain has no fields, needs has a required token
// without a value, defaulted has one with a default, and kept was switched off by the person
// beforehand.
TEST_F(ConnectorReview, ApprovalRecordsTheReviewedHashAndTurnsOnWhatNeedsNothing) {
  const std::string required = "[[fields]]\nkey = \"token\"\nlabel = \"Token\"\nrequired = true\n";
  put("plain", plugin_toml("plain"));
  put("needs", plugin_toml("needs", required));
  // The default line continues the [[fields]] table that required opened last, so it belongs to
  // the token field.
  put("defaulted", plugin_toml("defaulted", required + "default = \"t0\"\n"));
  put("kept", plugin_toml("kept"));
  scan();
  ASSERT_TRUE(library->set_connector_values("kept", {}));
  // A stored false is a choice, while nullopt means nobody has chosen yet. Approval may turn on
  // only the second kind.
  ASSERT_TRUE(library->set_connector_enabled("kept", false));

  // The hash "x" fits nothing, yet both answers are about the id: built-in and unknown ids are
  // refused for what they are, not for a hash mismatch.
  EXPECT_EQ(approve_loaded_connector(state, "email", "x").error().message,
            "That connector is built in and needs no approval.");
  EXPECT_EQ(approve_loaded_connector(state, "nothing", "x").error().message, "Unknown connector.");

  // The review showed the bytes before an edit and a rescan.
  const std::string seen = hash_of("plain");
  // A TOML comment changes no setting but still changes the hash, so an approval holds for the
  // exact text reviewed and not just for its parsed values.
  put("plain", plugin_toml("plain") + "# edited\n");
  scan();
  EXPECT_EQ(approve_loaded_connector(state, "plain", seen).error().message,
            "The connector changed while you were reviewing it. Review it again.");
  // A refused approval must leave no trace, neither a recorded hash nor a switched-on connector.
  EXPECT_EQ(library->plugin_approval("plain"), std::nullopt);
  EXPECT_EQ(library->connector_enabled("plain"), std::nullopt);

  for (const std::string id : {"plain", "needs", "defaulted", "kept"}) {
    // The hash is fetched after the second scan, so plain is now approved with its edited text.
    const auto approved = approve_loaded_connector(state, id, hash_of(id));
    EXPECT_TRUE(approved) << id << ": " << approved.error();
    EXPECT_EQ(library->plugin_approval(id), hash_of(id)) << id;
  }
  EXPECT_EQ(library->connector_enabled("plain"), true);
  EXPECT_EQ(library->connector_enabled("needs"), std::nullopt);  // the person fills in the token first
  EXPECT_EQ(library->connector_enabled("defaulted"), true);
  EXPECT_EQ(library->connector_enabled("kept"), false);
  // The gate sees the new approval at once.
  EXPECT_TRUE(connector_values_for_use(state, *core::connectors::find_connector("plain")));
}

// The approval has to be stored before the connector is turned on. In the other order a failed
// write would leave a connector enabled without an approval.
TEST_F(ConnectorReview, ALostApprovalIsReportedNotDone) {
  put("plain", plugin_toml("plain"));
  scan();
  library->lose_approvals = true;
  const auto answer =
      call("approve_connector_plugin", with_token({{"id", "plain"}, {"hash", hash_of("plain")}}));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "disk says no");
  EXPECT_EQ(library->connector_enabled("plain"), std::nullopt);

  library->lose_approvals = false;
  // The same id and hash succeed once the store works again, so the failed attempt does not block
  // a retry.
  const auto approved =
      call("approve_connector_plugin", with_token({{"id", "plain"}, {"hash", hash_of("plain")}}));
  ASSERT_TRUE(approved.ok) << approved.value;
  // The fresh list: the connector reviewed, approved, set up, on and ready.
  json listed;
  // If plain were missing, listed would stay null and the lookups below would give null, so the
  // expectations would fail without throwing.
  for (const auto& view : approved.value)
    if (view["id"] == "plain") listed = view;
  EXPECT_EQ(listed["plugin"]["approved"], true);
  EXPECT_EQ(listed["plugin"]["hash"], hash_of("plain"));
  EXPECT_EQ(listed["configured"], true);
  EXPECT_EQ(listed["enabled"], true);
  EXPECT_EQ(listed["ready"], true);
}

TEST_F(ConnectorReview, RescanAnswersTheFreshList) {
  const auto before = call("rescan_connectors", with_token());
  ASSERT_TRUE(before.ok) << before.value;
  // The person's own folder is the one the data directory holds.
  fs::create_directories(home / "connectors" / "wx");
  // This goes under the data folder's own connectors directory and not the fixture's folder,
  // because the command chooses what it scans.
  std::ofstream(home / "connectors" / "wx" / "connector.toml") << plugin_toml("wx");
  const auto after = call("rescan_connectors", with_token());
  ASSERT_TRUE(after.ok) << after.value;
  // The list also holds the built-in connectors, so the size is compared with the earlier answer
  // and not with a fixed number.
  EXPECT_EQ(after.value.size(), before.value.size() + 1);
  EXPECT_EQ(after.value.back()["id"], "wx");
  EXPECT_EQ(after.value.back()["plugin"]["source"], "user");
  // Being found by a scan is not an approval.
  EXPECT_EQ(after.value.back()["plugin"]["approved"], false);
}

TEST_F(ConnectorReview, ProblemsAreListedWithTheirPaths) {
  scan();
  EXPECT_EQ(call("get_connector_problems", with_token()).value, json::array());
  // The a- and b- prefixes set the order that the indexes below rely on. The first manifest is not
  // valid TOML, while the second parses but claims a built-in id.
  put("a-broken", "id = ");
  put("b-mail", plugin_toml("email"));
  scan();
  const auto answer = call("get_connector_problems", with_token());
  ASSERT_TRUE(answer.ok) << answer.value;
  ASSERT_EQ(answer.value.size(), 2u);
  EXPECT_EQ(answer.value[0]["path"], (folder / "a-broken" / "connector.toml").string());
  EXPECT_EQ(answer.value[1], json({{"path", (folder / "b-mail" / "connector.toml").string()},
                                   {"error", "`email` is the id of a built-in connector."}}));
  EXPECT_EQ(call("get_connector_problems", {{"token", "wrong"}}).value, "unauthorized");
}

TEST_F(ConnectorReview, TheOwnFolderIsNamedAndOnRequestCreatedAndOpened) {
  const fs::path data = home / "xdg-data";
  fs::create_directories(data / "applications");
  const fs::path log = home / "opened.log";
  const fs::path script = home / "record-open";
  // The script appends one line per start, so a log of exactly one line also shows that the folder
  // was opened once.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  // The %f in Exec is replaced by the path being opened, and mimeapps.list makes this entry the
  // default for directories.
  std::ofstream(data / "applications" / "record-open.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
      << " %f\nMimeType=inode/directory;\n";
  std::ofstream(data / "applications" / "mimeapps.list")
      << "[Default Applications]\ninode/directory=record-open.desktop\n";
  env.set("XDG_DATA_HOME", data.string());
  env.set("XDG_DATA_DIRS", data.string() + ":/usr/local/share:/usr/share");
  // A mimeapps.list in the user's config folder ranks above those in data folders, so this points
  // away from the real one.
  env.set("XDG_CONFIG_HOME", (home / "xdg-config").string());

  const std::string own = (home / "connectors").string();
  // With open false the command only names the folder: nothing is created and no program starts.
  EXPECT_EQ(call("connectors_folder", with_token({{"open", false}})).value, own);
  EXPECT_FALSE(fs::exists(own));
  EXPECT_FALSE(fs::exists(log));

  const auto opened = call("connectors_folder", with_token({{"open", true}}));
  EXPECT_TRUE(opened.ok) << opened.value;
  EXPECT_EQ(opened.value, own);
  EXPECT_TRUE(fs::is_directory(own));
  // The opener does not wait for the program.
  for (int i = 0; i < 1000 && read_text(log).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_text(log), own + "\n");

  // A file where the folder should be cannot become one.
  env.set("BRISEL_HOME", (home / "library.sqlite").string());
  // library.sqlite is a regular file, so no directory can be made beneath it. Only the start of
  // the message is compared because the system's own reason follows.
  const auto refused = call("connectors_folder", with_token({{"open", true}}));
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.value.get<std::string>().starts_with(
      "Could not create " + (home / "library.sqlite" / "connectors").string() + ": "))
      << refused.value;
}

}  // namespace
}  // namespace doskel::app
