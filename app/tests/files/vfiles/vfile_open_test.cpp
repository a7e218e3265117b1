/*
 * Opens and exports stored files through the commands and the assistant's tool, against a desktop
 * set up in a temporary directory. The fixture registers a shell script as the default program for
 * several types, so an opened file ends as a line in a log, which the tests read back through
 * opened(). They also look at the copy in the file's scratch folder and at the store's open count.
 * Web documents are caught by a viewer callback instead, and exports go through DialogDouble,
 * whose answer has to be set before the call.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/files/vfiles/stored_files.hpp"
#include "app/agent/tools/exec/open_vfile.hpp"
#include "app/agent/tools/exec/app_exec_services.hpp"
#include "app/agent/tools/exec/vfile_tools.hpp"
#include "vfile_fixture.hpp"

namespace doskel::app::testing::vfile_open_test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A file that does not exist reads as empty text. opened() relies on this, as the log appears only
// when the script first runs.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string elf_bytes() {
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7F
  // escape. The length is given because the last of the 8 bytes is a NUL, where a plain C string
  // would end.
  std::string bytes(
      "\x7F"
      "ELF\x02\x01\x01\0",
      8);
  // Zeros fill it up to 64 bytes, the size of a 64-bit ELF header.
  bytes.resize(64, '\0');
  bytes[16] = 2;  // an executable
  return bytes;
}

// The save dialog answers what the test sets and remembers what it was asked.
struct DialogDouble {
  std::mutex lock;
  std::vector<std::string> answer;
  // Empty until a dialog is first asked for, then holds the latest request only.
  std::optional<DialogRequest> asked;
  FileDialogHooks hooks() {
    return FileDialogHooks{[this](const DialogRequest& request) {
      std::lock_guard held(lock);
      asked = request;
      return answer;
    }};
  }
};

// The computer's default app for text is a recorder registered in a data
// folder of the test's own: every path it is started with becomes a line.
class VfileOpen : public VfileFixture {
 protected:
  VfileOpen() : VfileFixture(dialog.hooks()) {
    const fs::path data = home / "xdg-data";
    fs::create_directories(data / "applications");
    const fs::path script = home / "record-open";
    // The script appends, so repeated opens give one line each, in the order the script runs. The
    // stream is a temporary and closes at the end of the statement, which leaves the script
    // complete on disk before its mode is set.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    // Web types are registered here too, so a page that wrongly took the system's route would show
    // up in the log rather than go unnoticed.
    std::ofstream(data / "applications" / "record-open.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
        << " %f\nMimeType=text/plain;application/pdf;text/html;image/svg+xml;application/xml;\n";
    std::ofstream(data / "applications" / "mimeapps.list")
        << "[Default Applications]\ntext/plain=record-open.desktop\napplication/pdf=record-open.desktop\n"
           "text/html=record-open.desktop\nimage/svg+xml=record-open.desktop\n"
           "application/xml=record-open.desktop\n";
    env.set("XDG_DATA_HOME", data.string());
    // The system's folders stay behind it for the type database.
    env.set("XDG_DATA_DIRS", data.string() + ":/usr/local/share:/usr/share");
    // A mimeapps.list in the configuration folder takes precedence over one in the data folder.
    // Pointing this at a folder of the test's own keeps the user's real defaults from replacing
    // the recorder.
    env.set("XDG_CONFIG_HOME", (home / "xdg-config").string());
  }

  // The opener does not wait for the program: wait for its lines.
  std::vector<std::string> opened(std::size_t expected) {
    std::vector<std::string> lines;
    // Waits at most 1000 times 10 ms, about 10 seconds, and then returns what is there, so a
    // missing line shows up in the caller's comparison instead of as a hang. The whole log is read
    // again on each round, which is why lines is cleared first.
    for (int i = 0; i < 1000; ++i) {
      lines.clear();
      std::istringstream text(read_text(log));
      for (std::string line; std::getline(text, line);) lines.push_back(line);
      if (lines.size() >= expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }

  DialogDouble dialog;
  fs::path log = home / "opened.log";
};

TEST_F(VfileOpen, ProgramsAreRefusedByNameAndByContent) {
  const std::string refused = "Programs and scripts are not opened from the database. Export it instead.";
  // Four entries have harmless bytes and are refused for their ending, whatever its case and
  // whatever comes before it. The three .txt entries are refused for their bytes: an ELF header, a
  // script's first line and a desktop entry.
  const std::vector<std::pair<std::string, std::string>> programs = {
      {"setup.EXE", "hello"},
      {"notes.txt.exe", "hello"},
      {"a.txt", elf_bytes()},
      {"install.deb", "hello"},
      {"tool.AppImage", "hello"},
      {"run.txt", "#!/bin/sh\nrm -rf ~\n"},
      {"start.txt", "[Desktop Entry]\nType=Application\nExec=xterm\n"},
  };
  for (const auto& [name, bytes] : programs) {
    const auto id = add_file(name, bytes);
    EXPECT_EQ(call("vfile_open_ui", with_token({{"id", id}})).value, refused) << name;
    // The refusal comes before a copy is made and before the opening is counted.
    EXPECT_FALSE(fs::exists(file_scratch_dir(id))) << name;
    EXPECT_EQ(state.store->vfile_get(id)->open_count, 0) << name;
  }
  EXPECT_EQ(call("vfile_open_ui", with_token({{"id", 9999}})).value, "No stored file with id 9999.");
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(VfileOpen, AReadOnlyCopyIsOpenedAndCounted) {
  // The name is the bare word without a dot, so it has no ending that could mark it as a program.
  const auto id = add_file("exe", "just words");
  // The second round finds the read-only copy of the first in its way and must still succeed with
  // the same path.
  for (int i = 0; i < 2; ++i) {
    const auto answer = call("vfile_open_ui", with_token({{"id", id}}));
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, nullptr);
  }
  const fs::path copy = file_scratch_dir(id) / "exe";
  EXPECT_EQ(opened(2), (std::vector<std::string>{copy.string(), copy.string()}));
  EXPECT_EQ(read_text(copy), "just words");
  struct stat info {};
  // lstat looks at the entry itself, so a link could not pass with its target's mode. The mask
  // 07777 keeps the special bits as well, so 0400 means that the owner may read and nothing else
  // is set.
  ASSERT_EQ(lstat(copy.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0400u);
  EXPECT_EQ(state.store->vfile_get(id)->open_count, 2);
  EXPECT_TRUE(state.store->vfile_get(id)->last_opened_at);
}

// A link planted where the copy goes is replaced, never written through.
TEST_F(VfileOpen, TheCopyNeverFollowsALink) {
  const auto id = add_file("notes.txt", "mine");
  const fs::path victim = home / "victim.txt";
  std::ofstream(victim) << "untouched";
  fs::create_directories(file_scratch_dir(id));
  // The link sits at the very path the copy takes. Had the copy been written through it,
  // victim.txt would now read "mine".
  fs::create_symlink(victim, file_scratch_dir(id) / "notes.txt");
  ASSERT_TRUE(call("vfile_open_ui", with_token({{"id", id}})).ok);
  EXPECT_EQ(read_text(victim), "untouched");
  EXPECT_FALSE(fs::is_symlink(file_scratch_dir(id) / "notes.txt"));
  EXPECT_EQ(read_text(file_scratch_dir(id) / "notes.txt"), "mine");
}

TEST_F(VfileOpen, TheAssistantsOpenToolOpensThroughTheSameRoute) {
  // The store accepts this name, though the rename command refuses a slash. For the copy only the
  // part after the slash is used and "?" becomes "_", which gives final_.pdf.
  const auto id = add_file("report: Q3/final?.pdf", "plain text really");
  const tools::ExecServices exec = tools::app_exec_services(state, runtime.get(), nullptr, {});
  ASSERT_TRUE(exec.open_vfile);
  const auto answer = tools::exec_vfile_open(*state.store, {id}, exec.open_vfile);
  ASSERT_TRUE(answer) << answer.error().message;
  const fs::path copy = file_scratch_dir(id) / "final_.pdf";
  EXPECT_EQ((*answer)["opened"], copy.string());
  EXPECT_EQ(opened(1), std::vector<std::string>{copy.string()});
  // Nothing usable is left of a name made of dots and blanks, so a fixed name takes its place.
  EXPECT_EQ(tools::sanitize_file_name(". . ."), "file");
}

// A web page or picture never reaches the system's browser, where it could
// load from anywhere: it goes to the program's own viewer, by its name or,
// under another name, by its bytes.
TEST_F(VfileOpen, WebDocumentsGoToTheProgramsOwnViewerOnly) {
  // Serves both as input and as the expected record: the defaulted comparison lets the whole list
  // be checked in one step, order included.
  struct Shown {
    std::string name, type, bytes;
    bool operator==(const Shown&) const = default;
  };
  std::mutex lock;
  std::vector<Shown> shown;
  const std::string page = "<!doctype html><html><head><meta http-equiv=refresh content='0;url=http://x/'>";
  const std::string picture = "<svg xmlns='http://www.w3.org/2000/svg'><image href='http://x/'/></svg>";
  // type is what the viewer should be told, not what is stored: add_file gets just the name and
  // the bytes. Report.HTM is taken for a page by its name alone, notes.txt and picture by their
  // bytes. feed.xml is handed over as plain text.
  const std::vector<Shown> documents = {
      {"Report.html", "text/html", page},
      {"Report.HTM", "text/html", "hello"},
      {"chart.svg", "image/svg+xml", picture},
      {"page.xhtml", "application/xhtml+xml", page},
      {"feed.xml", "text/plain", "<?xml version='1.0'?><?xml-stylesheet href='http://x/s.xsl'?><a/>"},
      {"notes.txt", "text/html", page},
      {"picture", "image/svg+xml", "<?xml version='1.0'?>" + picture},
  };

  const std::string refused = "Web pages are not opened from the database here. Export it instead.";
  const auto first = add_file("Report.html", page);
  // With no viewer set, a page is refused and not counted. It does not fall back to the system's
  // program.
  EXPECT_EQ(call("vfile_open_ui", with_token({{"id", first}})).value, refused);
  EXPECT_EQ(state.store->vfile_get(first)->open_count, 0);

  set_web_document_viewer([&](std::string name, std::string type, std::string bytes) {
    std::lock_guard held(lock);
    shown.push_back({std::move(name), std::move(type), std::move(bytes)});
  });
  for (const auto& document : documents) {
    const auto id = add_file(document.name, document.bytes);
    const auto answer = call("vfile_open_ui", with_token({{"id", id}}));
    EXPECT_TRUE(answer.ok) << document.name << ": " << answer.value;
    EXPECT_EQ(state.store->vfile_get(id)->open_count, 1) << document.name;
  }
  // Through the page's and the assistant's tool too.
  const tools::ExecServices exec = tools::app_exec_services(state, runtime.get(), nullptr, {});
  ASSERT_TRUE(tools::exec_vfile_open(*state.store, {first}, exec.open_vfile));
  // The callback refers to locals of this test, so it is taken out before they go out of scope.
  set_web_document_viewer({});

  std::vector<Shown> expected = documents;
  // The file opened through the tool has the name and bytes of the first entry, so that entry is
  // expected once more at the end, 7 + 1 = 8 in all.
  expected.push_back(documents.front());
  EXPECT_EQ(shown, expected);
  // Plain text still opens with the system's program, and only it did.
  ASSERT_TRUE(call("vfile_open_ui", with_token({{"id", add_file("plain.txt", "words")}})).ok);
  const auto lines = opened(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("/plain.txt")) << lines[0];
}

TEST_F(VfileOpen, ExportWritesWhereThePersonChoseOrNothing) {
  // A program may be exported although it may not be opened.
  const auto id = add_file("setup.exe", "program bytes");
  const fs::path target = home / "out" / "saved.exe";
  fs::create_directories(target.parent_path());

  // An empty answer is a cancelled dialog: the result is null and nothing is written.
  dialog.answer = {};
  EXPECT_EQ(call("vfile_export_ui", with_token({{"id", id}})).value, nullptr);
  EXPECT_TRUE(fs::is_empty(target.parent_path()));
  ASSERT_TRUE(dialog.asked);
  EXPECT_EQ(dialog.asked->title, "Save file");
  EXPECT_EQ(dialog.asked->suggested_name, "setup.exe");
  EXPECT_TRUE(dialog.asked->filters.empty());

  // An address that is not a local file counts like a cancelled dialog, with null and no error.
  dialog.answer = {"https://example.org/x"};
  EXPECT_EQ(call("vfile_export_ui", with_token({{"id", id}})).value, nullptr);

  dialog.answer = {"file://" + target.string()};
  EXPECT_EQ(call("vfile_export_ui", with_token({{"id", id}})).value, target.string());
  EXPECT_EQ(read_text(target), "program bytes");
  EXPECT_EQ(state.store->vfile_get(id)->open_count, 0);

  // A write that cannot finish leaves the old file whole: here the file
  // beside it cannot be made, its name being longer than a name may be.
  const fs::path long_name = home / "out" / (std::string(250, 'n') + ".txt");
  // The name is 250 + 4 = 254 bytes, just inside the usual limit of 255. The old file can
  // therefore exist, while a name longer by two or more bytes cannot.
  std::ofstream(long_name) << "old";
  dialog.answer = {"file://" + long_name.string()};
  const auto failed = call("vfile_export_ui", with_token({{"id", add_file("other.txt", "new")}}));
  EXPECT_TRUE(failed.value.get<std::string>().starts_with("Could not save: ")) << failed.value;
  EXPECT_EQ(read_text(long_name), "old");
  EXPECT_EQ(call("vfile_export_ui", with_token({{"id", 5555}})).value, "That file no longer exists.");
}

}  // namespace
}  // namespace doskel::app::testing::vfile_open_test
