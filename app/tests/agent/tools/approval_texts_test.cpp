#include "app/agent/tools/ops/approval_texts.hpp"

#include <string>

#include <gtest/gtest.h>

namespace doskel::app::sysop {
namespace {

const Asker kModel{"agent", ""};

ApprovalLookups one_stored_file() {
  ApprovalLookups lookups;
  lookups.vfile_get = [](std::int64_t id) -> std::optional<store::VFile> {
    if (id != 7) return std::nullopt;
    store::VFile file;
    file.id = 7;
    file.name = "q1.csv";
    file.mime = "text/csv";
    file.size = 120;
    return file;
  };
  return lookups;
}

TEST(ApprovalTexts, WriteDetailShowsAtMost600Characters) {
  const std::string six_hundred(600, 'x');
  // "é" is two bytes: the cut counts characters.
  const std::string longer = std::string(599, 'x') + "éé";
  EXPECT_EQ(describe_sysop(WriteFile{"/h/a.txt", six_hundred}), "/h/a.txt\n\n" + six_hundred);
  EXPECT_EQ(describe_sysop(WriteFile{"/h/a.txt", longer}), "/h/a.txt\n\n" + std::string(599, 'x') + "é\n…");
}

TEST(ApprovalTexts, DetailsOfTheOperationsThatAlwaysAsk) {
  struct Case {
    SysOp op;
    std::string detail;
  };
  const auto lookups = one_stored_file();
  for (const Case& c : std::vector<Case>{
           {InvitesRevokeCode{"XK7-9Q2-AB"}, "The code ending Q2AB stops working."},
           {InvitesRevokeCode{"a-b-c"}, "The code ending abc stops working."},
           {SpeechModelDownload{"Small", 32152673},
            "This app wants to listen to you, and that takes a speech model. Download Small (30 MB)? It runs "
            "on "
            "this computer: nothing you say leaves it. You can choose another in /speech."},
           {VfileDelete{9}, "stored file #9"},
           {VfileExport{7, "/h/out.csv"}, "q1.csv (text/csv, 120 bytes)\n\nto /h/out.csv"},
           {ConvertDatafileToDb{7, "sales", true},
            "q1.csv (text/csv, 120 bytes)\n\nTurn stored file #7 into a new SQLite database named \"sales\", "
            "replacing one of that name"},
           {Grant{"run_command", "  "},
            "The model asks for run_command, which it was not given for this request.\n\nAllowing it only "
            "lets the "
            "model ask: each command it runs still needs your approval."},
           {Grant{"run_command", " to build it "},
            "The model asks for run_command, which it was not given for this request.\n\nThe model says: to "
            "build "
            "it\n\nAllowing it only lets the model ask: each command it runs still needs your approval."},
           {InvitesCreate{"Team", "a@b.c", 1, 30, "$12.50"},
            "1 invite code. Each one makes a power-user account with $12.50 of model credit, once, within 30 "
            "days.\n\nBatch \"Team\", for a@b.c, to pass on to friends."},
           {RunCommand{"ls", "/h/src"}, "ls\n\nin /h/src"},
       }) {
    EXPECT_EQ(describe_sysop(c.op, lookups), c.detail);
  }
}

TEST(ApprovalTexts, LabelsAndKeys) {
  struct Case {
    SysOp op;
    std::string title;
    std::string label;
    std::string key;
  };
  const ParsedUrl no_host{"http://", "http", ""};
  const ParsedUrl example{"https://example.com/", "https", "example.com"};
  for (const Case& c : std::vector<Case>{
           {HttpRequest{no_host, "GET"}, "Make a web request", "Always allow this host", "http:"},
           {HttpRequest{example, "GET"}, "Make a web request", "Always allow example.com",
            "http:example.com"},
           {OpenUrl{example}, "Open a web page", "Allow example.com this session", "browse:example.com"},
           {ConnectorCall{"mail", "mail_send", "Send a mail", core::connectors::ToolAccess::Send},
            "Send a mail", "", "connector:mail:Send"},
           {ConnectorCall{"mail", "mail_read", "Read mail", core::connectors::ToolAccess::Read}, "Read mail",
            "Allow reading this connector this session", "connector:mail:Read"},
           {Grant{"run_command", ""}, "Give the model a tool", "", "grant:run_command"},
           {MediaAccess{true, false}, "Use the microphone", "Allow this app to use it this session",
            "media:true:false"},
           {MediaAccess{true, true}, "Use the camera and microphone", "Allow this app to use it this session",
            "media:true:true"},
           {RunCommand{"ls", std::nullopt}, "Run a command", "Allow this exact command this session",
            "run:ls"},
           {RunCommand{"ls", "/tmp"}, "Run a command", "Allow this exact command this session",
            "run:ls\nin /tmp"},
           {VfileExport{3, "/h/x"}, "Export a stored file", "", "vfile:export:3:/h/x"},
       }) {
    EXPECT_EQ(approval_title(c.op), c.title);
    EXPECT_EQ(session_label(c.op), c.label);
    EXPECT_EQ(session_key(c.op), c.key);
  }
}

TEST(ApprovalTexts, SessionKeysAreKeptApartPerAsker) {
  const SysOp read = ReadFile{"/h/a.txt"};
  const std::string model = scoped_session_key(read, kModel);
  const std::string page_a = scoped_session_key(read, {"widget", "app:1"});
  const std::string page_b = scoped_session_key(read, {"widget", "app:2"});
  EXPECT_NE(model, page_a);
  EXPECT_NE(model, page_b);
  EXPECT_NE(page_a, page_b);
}

TEST(ApprovalTexts, APageAsksBeforeWritingIntoASharedFolder) {
  const SysOp write = FolderWrite{{"Work", "/h/work", "/h/work/a/b.txt"}, "x"};
  EXPECT_TRUE(never_asks(write, kModel));
  const Asker page{"widget", "app:1"};
  EXPECT_FALSE(never_asks(write, page));
  EXPECT_EQ(approval_title(write, page), "Use a shared folder");
  EXPECT_EQ(describe_sysop(write, {}, page), "Work/a/b.txt");
  EXPECT_EQ(session_label(write, {}, page), "Allow this app to use it this session");

  EXPECT_TRUE(never_asks(VfileSave{{StoredFileData::Kind::Content, "x"}, "n"}, kModel));
  EXPECT_FALSE(never_asks(VfileSave{{StoredFileData::Kind::FromPath, "/h/x"}, "x"}, kModel));
  EXPECT_FALSE(never_asks(ReadFile{"/h/x"}, kModel));
  EXPECT_TRUE(never_asks(InvitesShow{1}, kModel));
  EXPECT_FALSE(never_asks(InvitesCreate{}, kModel));
}

}  // namespace
}  // namespace doskel::app::sysop
