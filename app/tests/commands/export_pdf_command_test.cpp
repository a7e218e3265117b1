/*
 * Checks what the PDF export command hands to the print renderer and which texts it answers when
 * it cannot print. The command turns a screen into a job: a web address is passed on as it is,
 * anything else as an HTML page. A fake renderer stores the job and either accepts it or returns
 * the text in `refusal`. The renderer is installed through a free function, outside the fixture,
 * so it must be taken out again after each test.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "app/tests/agent/turn_task_fixture.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/commands/session_commands.hpp"
#include "app/commands/export_pdf_commands.hpp"
#include "app/agent/pdf/print_service.hpp"

namespace doskel::app::testing {
namespace {

using nlohmann::json;

// The print window is the shell's; here a renderer keeps the jobs it gets.
class ExportPdfCommand : public TurnTaskFixture {
 protected:
  ExportPdfCommand() : dispatcher(*runtime) {
    state.session_token = make_session_token();
    register_session_commands(dispatcher, state);
    // The function given here stands in for the step that makes a page self-contained. Its marker
    // comment lets a test see whether that step ran.
    register_export_pdf_command(dispatcher,
                                [](std::string_view html) { return "<!-- whole -->" + std::string(html); });
    install_pdf_renderer([this](const PdfJob& job) -> Result<bool> {
      // The command may run on another thread than the test, so the job list and the refusal are
      // used under the lock. The tests look at the jobs after `call_and_wait` has returned.
      std::lock_guard held(lock);
      jobs.push_back(job);
      // The job is stored before the refusal is returned, so a refused print still shows up in
      // `jobs`.
      if (!refusal.empty()) return fail(refusal);
      return false;
    });
  }
  // The installed renderer holds a pointer to this fixture and must not outlive it.
  ~ExportPdfCommand() override { install_pdf_renderer(nullptr); }

  // Takes its arguments by value because it adds the token and the task number that the command
  // needs.
  Answer run(json args) {
    args["token"] = state.session_token;
    args["task"] = 1;
    return call_and_wait(dispatcher, "export_pdf", args);
  }

  Dispatcher dispatcher;
  std::mutex lock;
  std::vector<PdfJob> jobs;
  std::string refusal;
};

TEST_F(ExportPdfCommand, PrintsTheWebPageItselfOrTheScreensStaticPage) {
  struct Case {
    const char* what;
    json args;
    PdfJob::Page kind;
    std::string title;
    std::vector<std::string> holds;  // in the printed page
    std::vector<std::string> lacks;
  };
  const Case cases[] = {
      {"an address, titled by its host without each leading www.",
       {{"screen", {{"kind", "url"}, {"url", "https://www.www.example.org/x"}}}},
       PdfJob::Page::Address,
       "example.org",
       {"https://www.www.example.org/x"},
       {}},
      {"an answer in words, made self-contained, then static",
       {{"screen", {{"kind", "text"}, {"text", "Monthly sums"}}}},
       PdfJob::Page::Html,
       "Answer",
       {"Content-Security-Policy", "@page{margin:10mm}", "<!-- whole -->", "Monthly sums"},
       {}},
      {"the front end's snapshot in place of the page",
       {{"screen", {{"kind", "text"}, {"text", "Monthly sums"}}}, {"html", "<p>as it looks</p>"}},
       PdfJob::Page::Html,
       "Answer",
       {"Content-Security-Policy", "<p>as it looks</p>"},
       {"<!-- whole -->", "Monthly sums"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case must see its own job alone, or the size check below would fail from the second
    // case on.
    jobs.clear();
    const Answer answer = run(c.args);
    ASSERT_TRUE(answer.ok) << answer.value;
    // The renderer's plain false is no failure; the command succeeds with null.
    EXPECT_EQ(answer.value, nullptr);
    ASSERT_EQ(jobs.size(), 1u);
    const PdfJob& job = jobs[0];
    EXPECT_EQ(job.kind, c.kind);
    EXPECT_EQ(job.title, c.title);
    EXPECT_EQ(job.output_path, "");
    EXPECT_TRUE(job.landscape);
    // An address has to match exactly; the substring search below would also accept one with
    // something added to it.
    if (c.kind == PdfJob::Page::Address) {
      EXPECT_EQ(job.page, c.holds[0]);
    }
    for (const auto& part : c.holds) EXPECT_NE(job.page.find(part), std::string::npos) << part;
    for (const auto& part : c.lacks) EXPECT_EQ(job.page.find(part), std::string::npos) << part;
  }
}

TEST_F(ExportPdfCommand, AnswersTheRefusalsAsTheirText) {
  const Answer bad = run({{"screen", {{"kind", "url"}, {"url", "ftp://10.0.0.5"}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, "Only http and https addresses can be opened.");
  // The address is refused before the renderer is reached. This has to be checked here, since the
  // next run does leave a job.
  EXPECT_TRUE(jobs.empty());

  refusal = "Could not prepare the PDF: the print view could not be made";
  const Answer refused = run({{"screen", {{"kind", "text"}, {"text", "x"}}}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, refusal);

  // With no renderer installed the command answers a text of its own. The destructor removes the
  // renderer once more, which changes nothing.
  install_pdf_renderer(nullptr);
  const Answer none = run({{"screen", {{"kind", "text"}, {"text", "x"}}}});
  EXPECT_EQ(none.value, "Could not prepare the PDF: printing is not available here.");
}

}  // namespace
}  // namespace doskel::app::testing
