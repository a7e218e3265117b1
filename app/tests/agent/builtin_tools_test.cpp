#include "app/agent/turn/builtin_tools.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/tests/support/test_state.hpp"
#include "turn_fixture.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::EventLog;
using BuiltinTools = testing::TurnFixture;

// A blank or non-string `name` falls back to the title, with "Sales / Q1" becoming "Sales Q1". A
// given name is trimmed, backslashes become slashes and leading slashes go, so `\\share\q1` ends
// as "share/q1.pdf". An extension already there in another case is kept and not doubled. "/" is
// not blank, so it is refused and does not fall back to the title.
TEST(CheckExportName, Cases) {
  struct Case {
    json input;
    const char* extension;
    std::string expected;  // the name, or the refusal
  } cases[] = {
      {json{{"name", "reports/q1"}}, "pdf", "reports/q1.pdf"},
      {json{{"name", " Q1.PDF "}}, "pdf", "Q1.PDF"},
      {json{{"name", "\\\\share\\q1"}}, "pdf", "share/q1.pdf"},
      {json{{"name", "//abs/q1.png"}}, "png", "abs/q1.png"},
      {json{{"name", "  "}}, "pdf", "Sales Q1.pdf"},
      {json{{"name", 5}}, "png", "Sales Q1.png"},
      {json{{"name", "a//b"}}, "pdf", "`name` must be a file name, optionally with folders, without `..`."},
      {json{{"name", "x/../y"}}, "pdf", "`name` must be a file name, optionally with folders, without `..`."},
      {json{{"name", "a/"}}, "pdf", "`name` must be a file name, optionally with folders, without `..`."},
      {json{{"name", ".."}}, "pdf", "`name` must be a file name, optionally with folders, without `..`."},
      {json{{"name", "/"}}, "pdf", "`name` must be a file name, optionally with folders, without `..`."},
  };
  for (const auto& c : cases) {
    auto name = check_export_name(c.input, "Sales / Q1", c.extension);
    // Name and refusal share one expected column, so a row that is refused by mistake shows its
    // message in the failure output.
    EXPECT_EQ(name ? *name : name.error().message, c.expected) << c.input;
  }
  // A title with no usable characters leaves nothing to name the file after, so the fixed name
  // "Doskel app" is used.
  EXPECT_EQ(*check_export_name(json::object(), "?!", "pdf"), "Doskel app.pdf");
}

TEST_F(BuiltinTools, RenderUiRegistersEachPageAndKeepsTheLast) {
  EventLog renders("agent://render");
  // Markup of spaces only gets the same answer as no `html` at all.
  EXPECT_EQ(run_builtin_tool(turn, "render_ui", json{{"html", "   "}}),
            (ToolAnswer{"Missing `html`.", true}));
  EXPECT_EQ(run_builtin_tool(turn, "render_ui", json{{"title", "x"}}), (ToolAnswer{"Missing `html`.", true}));

  // This page carries its own title element and the call passes no `title`, so the element's text
  // is expected in the event.
  const std::string first = "<html><head><title>First page</title></head><body>1</body></html>";
  const std::string second = "<p>2</p>";
  EXPECT_EQ(run_builtin_tool(turn, "render_ui", json{{"html", first}}),
            (ToolAnswer{"The interface is now on screen.", false}));
  // Surrounding spaces and quotation marks are stripped from a title the model passes, leaving
  // Second.
  EXPECT_EQ(run_builtin_tool(turn, "render_ui", json{{"html", second}, {"title", "  \"Second\"  "}}).is_error,
            false);

  const auto payloads = renders.payloads();
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0]["title"], "First page");
  EXPECT_EQ(payloads[1]["title"], "Second");
  for (const auto& p : payloads) EXPECT_EQ(p["task"], 7);
  const std::string first_id = payloads[0]["id"], second_id = payloads[1]["id"];
  EXPECT_NE(first_id, second_id);
  // Each page stays readable under its own id, although `turn.page` holds just the later one.
  EXPECT_EQ(state.pages.page_html(first_id), first);
  EXPECT_EQ(state.pages.page_html(second_id), second);
  ASSERT_TRUE(turn.page);
  EXPECT_EQ(turn.page->html, second);
  EXPECT_EQ(turn.page->title, "Second");
  EXPECT_TRUE(turn.app_save_pending);
}

TEST_F(BuiltinTools, RenderUiRefusesAPageLargerThanTheLibraryKeeps) {
  EventLog renders("agent://render");
  // The two tags take 3 + 4 = 7 bytes, so 7,999,993 letters bring the page to exactly 8,000,000
  // bytes, which is still accepted.
  const std::string at_limit = "<p>" + std::string(8'000'000 - 7, 'a') + "</p>";
  ASSERT_EQ(at_limit.size(), 8'000'000u);
  EXPECT_FALSE(run_builtin_tool(turn, "render_ui", json{{"html", at_limit}}).is_error);
  // Cleared so that an empty `turn.page` further down proves the refused page was not kept.
  turn.page.reset();

  // One byte over the limit is reported as 8.1 MB: the size is rounded up, since "8.0 MB" would
  // seem to contradict the refusal.
  const std::string over = at_limit + " ";
  EXPECT_EQ(
      run_builtin_tool(turn, "render_ui", json{{"html", over}}),
      (ToolAnswer{"The page is 8.1 MB; an app may be at most 8 MB, so it was not shown. Make it smaller "
                  "(leave out embedded data, large pictures and repeated markup; build repeated parts "
                  "with a script) and call `render_ui` again.",
                  true}));
  EXPECT_FALSE(turn.page);
  // The single event belongs to the page at the limit; the refused one published nothing.
  EXPECT_EQ(renders.payloads().size(), 1u);
}

TEST_F(BuiltinTools, RenderUiRespectsTheAccountAndTheAppOnScreen) {
  EventLog renders("agent://render");
  testing::sign_in(state, AccountRole::Guest);
  EXPECT_EQ(run_builtin_tool(turn, "render_ui", json{{"html", "<p>x</p>"}}),
            (ToolAnswer{
                "Your account cannot create new apps. Open one from /discover to use or change it. Tell the "
                "user so in one sentence.",
                true}));
  // The refusal comes before anything is shown or kept, so neither an event nor a page is left
  // behind.
  EXPECT_TRUE(renders.payloads().empty());
  EXPECT_FALSE(turn.page);

  // A guest may change the library app on screen, which keeps its title.
  turn.screen_app = CurrentApp{12, "Budget"};
  EXPECT_EQ(run_builtin_tool(turn, "render_ui", json{{"html", "<p>x</p>"}, {"title", "Other"}}).is_error,
            false);
  ASSERT_EQ(renders.payloads().size(), 1u);
  EXPECT_EQ(renders.payloads()[0]["title"], "Budget");
}

TEST_F(BuiltinTools, RenderUiIntoTheChosenWindow) {
  EventLog renders("agent://render");
  turn.target_window = 2;
  std::string placed;
  // The text returned here is appended to the tool's own answer, which is why the expected answer
  // ends with "Window 2 shows Notes."
  turn.services.place_in_window = [&](TurnState&, std::uint32_t window, const std::string& title,
                                      const std::string& html) {
    placed = std::to_string(window) + "|" + title + "|" + html;
    return Result<std::string>("Window 2 shows Notes.");
  };
  EXPECT_EQ(
      run_builtin_tool(turn, "render_ui", json{{"html", "<p>n</p>"}, {"title", "Notes"}}),
      (ToolAnswer{"The interface is now in window 2, the window the user chose, in place of what it showed; "
                  "window 0 is unchanged. Window 2 shows Notes.",
                  false}));
  EXPECT_EQ(placed, "2|Notes|<p>n</p>");
  // A page placed in a chosen window takes another path: no render event is published and
  // `turn.page` stays empty.
  EXPECT_TRUE(renders.payloads().empty());
  EXPECT_FALSE(turn.page);
}

struct ExportDoubles {
  std::vector<std::string> printed;  // path|title|landscape
  std::vector<std::string> stored;   // name|bytes|description
  std::string print_error;
};

// The lambdas hold `d` by reference, so it must outlive every call made through `turn.services`.
void install_doubles(TurnState& turn, ExportDoubles& d) {
  turn.services.screen_snapshot = [](TurnState&, std::string_view) {
    return Result<ScreenSnapshot>(ScreenSnapshot{"<html><body>Q1</body></html>", "Quarter one", 800, 600});
  };
  turn.services.render_pdf = [&d](const std::string& html, const std::string& title, const std::string& path,
                                  bool landscape) -> Result<void> {
    // Recorded before the error check, so a failed print still shows up as an attempt.
    d.printed.push_back(path + "|" + title + "|" + (landscape ? "landscape" : "portrait"));
    if (!d.print_error.empty()) return fail(d.print_error);
    // A real file is written because the tool reads the PDF back from this path before storing it.
    std::ofstream(path, std::ios::binary) << "%PDF-1.7 " << html;
    return {};
  };
  turn.services.store_generated_file = [&d](TurnState&, const json& input, const std::string& name,
                                            const std::vector<std::uint8_t>& bytes) -> Result<json> {
    d.stored.push_back(name + "|" + std::string(bytes.begin(), bytes.end()) + "|" +
                       input.value("description", ""));
    return json{
        {"id", 41}, {"name", name}, {"note", "Open it with vfile_open or copy it out with vfile_export."}};
  };
}

TEST_F(BuiltinTools, ExportPdfPrintsInThePrivateFolderAndStores) {
  ExportDoubles d;
  install_doubles(turn, d);
  // "Portrait" with a capital P is not recognised and the page is printed in landscape; the
  // lower-case word further down does give portrait.
  auto answer = run_builtin_tool(
      turn, "export_pdf", json{{"name", "reports/q1"}, {"orientation", "Portrait"}, {"description", "Q1"}});
  ASSERT_FALSE(answer.is_error) << answer.text;
  EXPECT_EQ(json::parse(answer.text)["name"], "reports/q1.pdf");
  ASSERT_EQ(d.stored.size(), 1u);
  EXPECT_EQ(d.stored[0], "reports/q1.pdf|%PDF-1.7 <html><body>Q1</body></html>|Q1");
  ASSERT_EQ(d.printed.size(), 1u);
  // The path is everything before the first bar in the recorded entry.
  const fs::path printed = d.printed[0].substr(0, d.printed[0].find('|'));
  EXPECT_EQ(printed.parent_path(), home.path() / "tmp");
  EXPECT_TRUE(printed.filename().string().starts_with("doskel-pdf-"));
  EXPECT_TRUE(d.printed[0].ends_with("|Quarter one|landscape"));
  // The printed file is only an intermediate step and is gone once its bytes are stored.
  EXPECT_FALSE(fs::exists(printed));
  // Only the owner may enter the folder, as the page may hold private content while it lies there.
  EXPECT_EQ(fs::status(home.path() / "tmp").permissions() & fs::perms::all, fs::perms::owner_all);

  // Without a `name` the file is called after the snapshot's title, "Quarter one".
  ASSERT_FALSE(run_builtin_tool(turn, "export_pdf", json{{"orientation", "portrait"}}).is_error);
  EXPECT_TRUE(d.printed[1].ends_with("|Quarter one|portrait"));
  EXPECT_TRUE(d.stored[1].starts_with("Quarter one.pdf|"));
}

TEST_F(BuiltinTools, ExportPdfFailuresStoreNothingAndLeaveNoFile) {
  ExportDoubles d;
  install_doubles(turn, d);
  // The name is checked first, so a bad one never reaches the printer.
  EXPECT_EQ(run_builtin_tool(turn, "export_pdf", json{{"name", "a//b"}}),
            (ToolAnswer{"`name` must be a file name, optionally with folders, without `..`.", true}));
  EXPECT_TRUE(d.printed.empty());

  d.print_error = "Could not prepare the PDF: no printer";
  EXPECT_EQ(run_builtin_tool(turn, "export_pdf", json::object()),
            (ToolAnswer{"Could not prepare the PDF: no printer", true}));
  EXPECT_TRUE(d.stored.empty());
  // The folder itself remains after a failed print, but nothing is left in it.
  EXPECT_TRUE(fs::is_empty(home.path() / "tmp"));

  // A printer that leaves no file behind.
  turn.services.render_pdf = [](const std::string&, const std::string&, const std::string& path, bool) {
    fs::remove(path);
    return Result<void>();
  };
  // Printing reported success here, so the failure surfaces when the file is read back, and still
  // nothing is stored.
  EXPECT_EQ(run_builtin_tool(turn, "export_pdf", json::object()),
            (ToolAnswer{"The PDF could not be read back: No such file or directory (os error 2)", true}));
  EXPECT_TRUE(d.stored.empty());
}

TEST_F(BuiltinTools, ExportsOnThisComputer) {
  // No snapshot is taken here, so both tools say they are not available.
  EXPECT_EQ(run_builtin_tool(turn, "export_pdf", json{{"name", "q1"}}),
            (ToolAnswer{"`export_pdf` is not available on this computer.", true}));
  EXPECT_EQ(run_builtin_tool(turn, "export_png", json{{"name", "q1"}}),
            (ToolAnswer{"`export_png` is not available on this computer.", true}));

  // With a snapshot, export_png still stores nothing.
  ExportDoubles d;
  install_doubles(turn, d);
  EXPECT_EQ(run_builtin_tool(turn, "export_png", json{{"name", "q1"}}),
            (ToolAnswer{"`export_png` is not available on this computer.", true}));
  // A bad name is reported even where the tool is unavailable, which shows that the name check
  // runs first.
  EXPECT_EQ(run_builtin_tool(turn, "export_png", json{{"name", "x/../y"}}).text,
            "`name` must be a file name, optionally with folders, without `..`.");
  EXPECT_TRUE(d.stored.empty());
  EXPECT_TRUE(d.printed.empty());
}

}  // namespace
}  // namespace doskel::app
