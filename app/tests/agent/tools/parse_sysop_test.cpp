#include "app/agent/tools/sysop/parse_sysop.hpp"
#include "app/agent/tools/ops/operations.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/tests/support/one_connector_registry.hpp"
#include "app/tests/support/scoped_env.hpp"

namespace doskel::app::sysop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A home folder with one shared folder "Work" holding a subfolder and a link
// that leads out of it.
class ParseSysop : public ::testing::Test {
 protected:
  ParseSysop() {
    home = fs::temp_directory_path() / ("sysop-home-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home / "work" / "sub");
    fs::create_directories(home / "outside");
    fs::create_directory_symlink(home / "outside", home / "work" / "escape");
    env.set("HOME", home.string());
    folders = {{"Work", "~/work"}};
  }
  ~ParseSysop() override { fs::remove_all(home); }

  Result<SysOp> parse(std::string_view name, const json& args) {
    return parse_sysop(name, args, folders, registry);
  }
  std::string error(std::string_view name, const json& args) {
    auto got = parse(name, args);
    return got ? std::string("(parsed)") : got.error().message;
  }

  fs::path home;
  testing::ScopedEnv env;
  std::vector<store::Folder> folders;
  testing::OneConnectorRegistry registry{
      "mail", "Mail", {{json::object(), "mail_send", "Send a mail", "", core::connectors::ToolAccess::Send}}};
};

TEST_F(ParseSysop, LimitsAndExtensionsAreBoundedAndNormalised) {
  struct Case {
    json limit;
    std::uint32_t folder;
    std::uint32_t vfile;
  };
  for (const Case& c : std::vector<Case>{{0, 1, 1},
                                         {5000, 2000, 500},
                                         {900, 900, 500},
                                         {-3, 200, 50},
                                         {2.5, 200, 50},
                                         {"x", 200, 50},
                                         {nullptr, 200, 50}}) {
    auto listed = parse("folder_list", {{"folder", "work"}, {"limit", c.limit}});
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(std::get<FolderList>(*listed).limit, c.folder) << c.limit;
    auto stored = parse("vfile_list", {{"limit", c.limit}});
    EXPECT_EQ(std::get<VfileList>(*stored).limit, c.vfile) << c.limit;
  }
  auto listed = parse("folder_list", {{"folder", "Work"}, {"extensions", {".JPG", "png", 3}}});
  EXPECT_EQ(std::get<FolderList>(*listed).extensions, (std::vector<std::string>{"jpg", "png"}));
  listed = parse("folder_list", {{"folder", "Work"}, {"extensions", "jpg"}});
  EXPECT_TRUE(std::get<FolderList>(*listed).extensions.empty());
}

TEST_F(ParseSysop, ComputerPathsAreTakenUnderTheHomeFolder) {
  struct Case {
    std::string given;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{{"", home.string()},
                                         {"~", home.string()},
                                         {"~/notes.txt", (home / "notes.txt").string()},
                                         {"notes.txt", (home / "notes.txt").string()},
                                         {" /etc/hosts ", "/etc/hosts"}}) {
    auto op = parse("read_file", {{"path", c.given}});
    ASSERT_TRUE(op) << op.error();
    EXPECT_EQ(std::get<ReadFile>(*op).path, c.expected) << c.given;
  }
  EXPECT_EQ(error("read_file", json::object()), "Missing string argument `path`.");
}

TEST_F(ParseSysop, SharedFolderPathsStayInsideTheFolder) {
  const std::string relative_only = "Paths must be relative to the folder, without `..`.";
  const std::string outside = "That path leads outside the shared folder.";
  struct Case {
    std::string path;
    std::string outcome;  // the joined path below the home, or the error
  };
  for (const Case& c : std::vector<Case>{{"C:\\x", relative_only},
                                         {"../x", relative_only},
                                         {"/x", relative_only},
                                         {"sub/../../x", relative_only},
                                         {"a\\b.txt", "work/a/b.txt"},
                                         {"./sub/./b.txt", "work/sub/b.txt"},
                                         {"sub/new.txt", "work/sub/new.txt"},
                                         {"escape/new.txt", outside},
                                         {"escape", outside}}) {
    auto op = parse("folder_read", {{"folder", " WORK "}, {"path", c.path}});
    if (op) {
      const auto& target = std::get<FolderRead>(*op).target;
      EXPECT_EQ(target.folder, "Work");
      EXPECT_EQ(fs::path(target.path).lexically_relative(home).generic_string(), c.outcome) << c.path;
    } else {
      EXPECT_EQ(op.error().message, c.outcome) << c.path;
    }
  }
  EXPECT_EQ(error("folder_write", {{"folder", "Work"}, {"path", " "}, {"content", "x"}}),
            "Give a file path inside the folder.");
  EXPECT_EQ(error("folder_delete", {{"folder", "Work"}}), "Give a file path inside the folder.");
  EXPECT_EQ(error("folder_read", {{"folder", "Play"}}), "Unknown folder `Play`. Available: Work.");
  EXPECT_EQ(parse_sysop("folder_read", {{"folder", "Work"}}, {}).error().message,
            "No shared folders are configured.");
  folders = {{"Gone", "~/nothing-here"}};
  EXPECT_TRUE(error("folder_read", {{"folder", "Gone"}}).starts_with("The folder `Gone` is not available: "));
}

TEST_F(ParseSysop, StoredFileAndPresentationNames) {
  struct Case {
    std::string name;
    json args;
    std::string outcome;  // the stored name, or the error
  };
  const std::string bad = "`name` must be a file name, optionally with folders, without `..`.";
  for (const Case& c : std::vector<Case>{
           {"vfile_save", {{"content", "x"}, {"from_path", "/tmp/report.pdf"}}, "report.pdf"},
           {"vfile_save",
            {{"content", "x"}, {"folder", " /Reports/ "}, {"name", "q1.txt"}},
            "Reports/q1.txt"},
           {"vfile_save", {{"content", "x"}, {"name", "a/./b"}}, bad},
           {"vfile_save", {{"content", "x"}, {"name", "a//b"}}, bad},
           {"vfile_save", {{"content", "x"}}, "Missing string argument `name`."},
           {"vfile_save", {{"name", "x"}}, "Give `content` or `from_path`."},
           {"create_presentation", {{"name", "Deck"}, {"script", ""}}, "Deck.pptx"},
           {"create_presentation", {{"name", "Slides.PPTX"}, {"script", ""}}, "Slides.PPTX"},
           {"create_presentation", {{"name", "pptx"}, {"script", ""}}, "pptx.pptx"},
           {"create_presentation", {{"name", "a/../b"}, {"script", ""}}, bad},
           {"create_presentation", {{"name", "Deck"}}, "Missing string argument `script`."},
       }) {
    auto op = parse(c.name, c.args);
    if (!op) {
      EXPECT_EQ(op.error().message, c.outcome) << c.args;
    } else if (auto* save = std::get_if<VfileSave>(&*op)) {
      EXPECT_EQ(save->name, c.outcome) << c.args;
    } else {
      EXPECT_EQ(std::get<CreatePresentation>(*op).name, c.outcome) << c.args;
    }
  }
  auto saved = parse("vfile_save", {{"content", "x"}, {"from_path", "/tmp/report.pdf"}});
  EXPECT_EQ(std::get<VfileSave>(*saved).data.kind, StoredFileData::Kind::FromPath);
  saved = parse("vfile_save", {{"content", "x"}, {"name", "n"}, {"tags", "Work, work ,, Q1"}});
  EXPECT_EQ(std::get<VfileSave>(*saved).tags, (std::vector<std::string>{"work", "q1"}));
}

TEST_F(ParseSysop, InvitesAndDatabaseNamesAreChecked) {
  struct Case {
    json args;
    std::string outcome;  // the credit text, or the error
  };
  const std::string bad_credit = "`credit_usd` is dollars, 0 or more, like 100 or 12.50.";
  for (const Case& c : std::vector<Case>{
           {{{"name", "b"}, {"count", 1000}, {"days", 3650}}, "100"},
           {{{"name", "b"}, {"count", 1001}}, "`count` is 1 to 1000 codes."},
           {{{"name", "b"}, {"count", 2.0}}, "`count` is 1 to 1000 codes."},
           {{{"name", "b"}, {"days", 3651}}, "`days` is 1 to 3650."},
           {{{"name", "b"}, {"credit_usd", 0}}, "0"},
           {{{"name", "b"}, {"credit_usd", -1}}, bad_credit},
           {{{"name", "b"}, {"credit_usd", " 12.50 "}}, "12.50"},
           {{{"name", "b"}, {"credit_usd", "$5"}}, "$5"},
           {{{"name", "b"}, {"credit_usd", "-3"}}, bad_credit},
           {{{"name", "b"}, {"credit_usd", "lots"}}, bad_credit},
           {{{"name", " "}}, "Give the batch a `name`, or the `user` (an address) it is for."}}) {
    auto op = parse("invites_create", c.args);
    EXPECT_EQ(op ? std::get<InvitesCreate>(*op).credit_usd : op.error().message, c.outcome) << c.args;
  }
  EXPECT_EQ(error("convert_datafile_to_db", {{"id", 3}, {"name", "../x"}}),
            "A name cannot be empty, `.` or `..`, or contain `/` or `\\`.");
  EXPECT_EQ(error("convert_datafile_to_db", {{"id", "3"}}), "Missing integer argument `id`.");
  EXPECT_EQ(std::get<VfileDelete>(*parse("vfile_delete", {{"id", -4}})).id, -4);
}

TEST_F(ParseSysop, WebAddressesAndUnknownNames) {
  auto op = parse("http_request", {{"url", "  https://Example.com/a  "}, {"method", "post"}});
  ASSERT_TRUE(op) << op.error();
  EXPECT_EQ(std::get<HttpRequest>(*op).method, "POST");
  EXPECT_EQ(std::get<HttpRequest>(*op).url.text, "https://example.com/a");
  EXPECT_EQ(std::get<HttpRequest>(*parse("http_request", {{"url", "http://a.b"}, {"method", 4}})).method,
            "GET");
  EXPECT_EQ(error("http_request", {{"url", "ftp://a.b/x"}}), "Only http and https URLs are allowed.");
  EXPECT_EQ(error("http_request", {{"url", "  "}}), "Missing `url`.");
  EXPECT_TRUE(error("http_request", {{"url", "not a url"}}).starts_with("Bad url: "));
  EXPECT_EQ(std::get<OpenUrl>(*parse("browse", {{"url", "example.org"}})).url.host, "example.org");

  EXPECT_EQ(error("x", json::object()), "Unknown tool `x`.");
  EXPECT_EQ(error("Read_file", {{"path", "a"}}), "Unknown tool `Read_file`.");
  auto call = parse("mail_send", {{"args", nullptr}});
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(std::get<ConnectorCall>(*call).args, json::object());
  EXPECT_EQ(std::get<ConnectorCall>(*call).connector, "mail");
  EXPECT_EQ(error("mail_send", {{"args", json::array()}}), "Tool arguments must be an object.");
  EXPECT_EQ(error("media_access", json::object()), "Ask for audio, video or both.");
}

}  // namespace
}  // namespace doskel::app::sysop
