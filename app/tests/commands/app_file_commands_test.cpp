/*
 * Tests opening, importing, saving and exporting apps as HTML files, by running the commands
 * through a dispatcher with a real SQLite library and real files in a temporary home. A test sets
 * `picked` to the path the dialog should answer, runs a command, then looks at the answer, the
 * file on disk and the rows in the library. Written files may start with a comment header holding
 * the title, request and date; several tests check how that header is written, read back and
 * weighed against the file name or keyword.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/tests/agent/turn_task_fixture.hpp"
#include "app/commands/app_files/app_file_commands.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/commands/session_commands.hpp"
#include "core/appfile/app_file.hpp"
#include "core/prompts/prompt_sections.hpp"

namespace doskel::app::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The library on a real SQLite file; the dialogs answer the paths the test
// queued (none: cancelled) and keep what they were asked.
class AppFileCommands : public TurnTaskFixture {
 protected:
  AppFileCommands() : dispatcher(*runtime) {
    // The token has to be in the state before run() is used, since run() copies it into the
    // arguments.
    state.session_token = make_session_token();
    register_session_commands(dispatcher, state);
    AppFileServices services;
    // `picked` is not used up by a dialog: it answers the same path until the test changes it, and
    // an empty list, meaning cancelled, while it is unset.
    services.dialogs.show = [this](const DialogRequest& request) -> std::vector<std::string> {
      asked.push_back(request);
      if (!picked) return {};
      return {"file://" + picked->string()};
    };
    // Puts a visible mark in front of the page instead of doing the real work, so a test can tell
    // from the written file that the page went through this step.
    services.self_contained = [](std::string_view html) { return "<!-- whole -->" + std::string(html); };
    register_app_file_commands(dispatcher, services);
  }

  Answer run(const std::string& name, json args = json::object()) {
    args["token"] = state.session_token;
    return call_and_wait(dispatcher, name, args);
  }
  // Replaces a file that is already there. The stream is a temporary and closes at the end of its
  // statement, so the bytes are on disk before the path is returned.
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path path = home / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The count comes back as text, so tests compare it with "1" and not with a number.
  std::string app_count() { return *query("SELECT count(*) FROM apps")[0][0]; }

  Dispatcher dispatcher;
  std::optional<fs::path> picked;
  std::vector<DialogRequest> asked;
  Heard done{"agent://done"};
};

TEST_F(AppFileCommands, OpeningAHeaderlessFileAddsItUnderItsFileName) {
  picked = file("Budget planner.html", "<html><body><p>sums</p></body></html>");

  const Answer opened = run("open_app", {{"task", 1}});

  ASSERT_TRUE(opened.ok) << opened.value;
  EXPECT_EQ(opened.value,
            (json{{"title", "Budget planner"}, {"prompt", "Budget planner"}, {"path", picked->string()}}));
  // coalesce lets the model be either NULL or empty, since a file does not say which model made
  // it.
  EXPECT_EQ(query("SELECT prompt, title, provider, coalesce(model, '') FROM apps"),
            (std::vector<std::vector<Cell>>{{"Budget planner", "Budget planner", "file", ""}}));
  ASSERT_EQ(done.payloads().size(), 1u);
  EXPECT_EQ(done.payloads()[0]["text"], "Opened `Budget planner.html`. It is in your library now.");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Open app");
  EXPECT_EQ(asked[0].filters.at(0).extensions, (std::vector<std::string>{"html", "htm"}));

  // The same page again is the app already kept; a header's request wins.
  picked = file("copy.htm", core::appfile::write_app_file({"Sums", "a budget planner", ""},
                                                          "<html><body><p>sums</p></body></html>"));
  const Answer again = run("open_app", {{"task", 1}});
  ASSERT_TRUE(again.ok) << again.value;
  EXPECT_EQ(again.value["prompt"], "a budget planner");
  EXPECT_EQ(again.value["title"], "Sums");
  // The second file differs in name and header but holds the same page, so apps are matched by the
  // page without its header and no second row appears.
  EXPECT_EQ(app_count(), "1");
}

TEST_F(AppFileCommands, ReadingRefusesWhatIsNotASmallFileWithAPage) {
  const std::string header = "<!-- brisel-app {\"title\":\"T\"} -->";
  const fs::path fifo = home / "pipe.html";
  // Opening a pipe for reading blocks until a writer appears, so the command has to see that this
  // is no regular file before it reads; otherwise the test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path limit = file("limit.html", "");
  // Exactly 20 MiB (20 * 1024 * 1024), the largest size accepted; the next file is one byte over.
  // Resizing fills the file with NUL bytes without writing them out.
  fs::resize_file(limit, 20'971'520);
  const fs::path over = file("over.html", "");
  fs::resize_file(over, 20'971'521);
  struct Case {
    fs::path path;
    bool ok;
    std::string error;
  };
  // blank.html is not empty on disk, but nothing except white space is left once its header is
  // taken off, so it gets the same answer as a file of no bytes.
  const Case cases[] = {
      {limit, true, ""},  // NUL bytes are not white space
      {over, false, "That file is too large (20971521 bytes)."},
      {file("blank.html", header + "\n \r\n\t "), false, "That file is empty."},
      {file("nothing.html", ""), false, "That file is empty."},
      {fifo, false, "That is not a file."},
      {home / "missing.html", false, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    picked = c.path;
    const Answer read = run("import_app_pick");
    EXPECT_EQ(read.ok, c.ok) << read.value;
    if (!c.ok) {
      EXPECT_EQ(read.value, c.error);
    }
  }
}

TEST_F(AppFileCommands, SavingAddsToTheLibraryFirstAndWritesTheHeader) {
  const json screen{{"kind", "text"}, {"text", "Bread -- 2 loaves"}};
  const Answer cancelled = run("save_app", {{"task", 1}, {"screen", screen}});
  ASSERT_TRUE(cancelled.ok) << cancelled.value;
  EXPECT_EQ(cancelled.value, nullptr);
  // Cancelling the dialog does not undo the library entry, which is made before the dialog is
  // shown. Saving the same answer again below still leaves one app.
  EXPECT_EQ(app_count(), "1");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Save app");
  EXPECT_EQ(asked[0].suggested_name, "Answer.html");

  picked = file("Answer.html", "an older file");
  const Answer saved = run("save_app", {{"task", 1}, {"screen", screen}});
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(saved.value, picked->string());
  EXPECT_EQ(app_count(), "1");
  const auto written = core::appfile::parse_app_file(read(*picked));
  ASSERT_TRUE(written.meta);
  EXPECT_EQ(written.meta->title, "Answer");
  EXPECT_EQ(written.meta->saved, core::prompts::format_today_date());
  EXPECT_NE(written.html.find("Bread -- 2 loaves"), std::string::npos);
  // Searching from offset 4 skips the opening "<!--". The first "--" after it has to be the
  // closing one, which sits one past the space in " -->"; an earlier one would mean that header
  // text could end the comment too soon.
  EXPECT_EQ(read(*picked).find("--", 4), read(*picked).find(" -->") + 1);

  // A folder in the way fails the write and leaves the folder as it was.
  picked = home / "taken";
  fs::create_directory(*picked);
  fs::path inside = *picked / "kept";
  file("taken/kept", "x");
  // The target path is a folder, so the file cannot be put in its place; the file inside shows
  // that the folder was not cleared on the way.
  const Answer failed = run("save_app", {{"task", 1}, {"screen", screen}});
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.value.get<std::string>().starts_with("Could not save: ")) << failed.value;
  EXPECT_EQ(read(inside), "x");
}

TEST_F(AppFileCommands, ExportingALibraryAppOrAWebAddress) {
  const auto id = state.store->insert_app("a timer -- big", "Timer", "<p>tick</p>", "local", "m1", "en");
  ASSERT_TRUE(id);
  picked = home / "Timer.html";
  const Answer exported = run("export_app", {{"id", *id}});
  ASSERT_TRUE(exported.ok) << exported.value;
  EXPECT_EQ(read(*picked),
            "<!-- brisel-app {\"title\":\"Timer\",\"prompt\":\"a timer -\\u002d big\",\"saved\":\"" +
                core::prompts::format_today_date() + "\"} -->\n<p>tick</p>");
  EXPECT_EQ(run("export_app", {{"id", *id + 7}}).value, "That app is no longer in the library.");

  picked = home / "example org.html";
  const Answer page =
      run("export_answer",
          {{"task", 1}, {"screen", {{"kind", "url"}, {"url", "https://www.www.example.org/x"}}}});
  ASSERT_TRUE(page.ok) << page.value;
  EXPECT_EQ(asked.back().suggested_name, "example org.html");
  EXPECT_EQ(asked.back().filters.at(0).name, "HTML page");
  const std::string written = read(*picked);
  EXPECT_TRUE(written.starts_with("<!-- whole --><!doctype html>\n<html><head><title>example.org</title>"));
  EXPECT_NE(written.find("<a href=\"https://www.www.example.org/x\""), std::string::npos);
  EXPECT_EQ(written.find("<script"), std::string::npos);
  // Unlike save_app, export_answer adds nothing to the library; the one row is the timer inserted
  // above.
  EXPECT_EQ(app_count(), "1");
}

TEST_F(AppFileCommands, ImportingNeedsAKeywordAndAnHtmlName) {
  const std::string page = "<html><head><title>Weights</title></head><body>kg</body></html>";
  file("page.HTM", page);
  file("page.txt", page);
  file("page", page);
  struct Case {
    std::string path;
    std::string keyword;
    bool ok;
    json value;
  };
  // The ending is matched without regard to case, so "page.HTM" passes while ".txt" and no ending
  // at all are refused. The keyword is trimmed first: " \t" counts as missing and " gym " is
  // stored as "gym". The returned title comes from the page's title element.
  const Case cases[] = {
      {"page.HTM", " \t", false, "Enter a keyword."},
      {"page.txt", "gym", false, "Pick an HTML file."},
      {"page", "gym", false, "Pick an HTML file."},
      {"page.HTM", " gym ", true, "Weights"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + "/" + c.keyword);
    const Answer answer =
        run("import_app_save", {{"path", (home / c.path).string()}, {"keyword", c.keyword}});
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.value, c.value);
  }
  // A single row shows that the three refused imports stored nothing.
  EXPECT_EQ(query("SELECT prompt, title FROM apps"), (std::vector<std::vector<Cell>>{{"gym", "Weights"}}));

  // The same page under a header renames the app kept and links the keyword.
  file("again.html", core::appfile::write_app_file({"Lifts", "", ""}, page));
  const Answer again =
      run("import_app_save", {{"path", (home / "again.html").string()}, {"keyword", "lifting"}});
  ASSERT_TRUE(again.ok) << again.value;
  EXPECT_EQ(query("SELECT prompt, title FROM apps"), (std::vector<std::vector<Cell>>{{"lifting", "Lifts"}}));
  // The app row now shows the newer keyword, but the older one keeps its link, so both "gym" and
  // "lifting" still lead to the same app.
  EXPECT_EQ(query("SELECT p.text FROM prompts p JOIN apps a ON a.id = p.app_id ORDER BY p.id"),
            (std::vector<std::vector<Cell>>{{"gym"}, {"lifting"}}));
}

}  // namespace
}  // namespace doskel::app::testing
