/*
 * Builds a print job from a task's screen and hands it to the print window. A screen that is a web
 * address gives a job for that address; other screens are rendered, and their HTML comes from the
 * caller's snapshot or from `self_contained` before it is made a static page. An error at any step
 * ends the command, so a job that could not be built is never printed.
 */
#include "app/commands/export_pdf_commands.hpp"

#include <optional>

#include "app/dispatch/dispatcher.hpp"
#include "app/agent/pdf/print_service.hpp"
#include "app/agent/screen/screen_page.hpp"
#include "base/try.hpp"
#include "core/pages/export_page.hpp"
#include "core/web/web_address.hpp"
#include "core/web/web_page_card.hpp"

namespace doskel::app {

namespace {

using SelfContained = std::function<std::string(std::string_view html)>;
constexpr const char* kNoPrinting = "Printing is not available here.";

Result<PdfJob> job_for_screen(AppState& state, const SelfContained& self_contained, std::uint64_t task,
                              const core::screen::Screen& screen, std::optional<std::string> snapshot) {
  PdfJob job;
  if (screen.kind == core::screen::Screen::Kind::Url) {
    // The web page itself is printed, not a card that links to it.
    TRY(address, core::normalize_web_address(screen.url));
    job.kind = PdfJob::Page::Address;
    job.title = core::web_page_label(address);
    job.page = std::move(address);
    return job;
  }
  // Rendered even when a snapshot came along, because the title is taken from this page. A screen
  // that fails to render therefore fails the command with or without a snapshot.
  TRY(page, render_screen_page(state, task, screen));
  std::string html;
  if (snapshot) {
    html = std::move(*snapshot);
  } else {
    // Calling an empty std::function throws, so an unset hook becomes an error text first. A
    // snapshot skips this branch and needs no hook.
    if (!self_contained) return fail(kNoPrinting);
    html = self_contained(page.html);
  }
  job.page = core::build_static_page(html);
  job.title = std::move(page.title);
  return job;
}

}  // namespace

void register_export_pdf_command(Dispatcher& dispatcher, SelfContained self_contained) {
  dispatcher.add("export_pdf",
                 args(arg<std::uint64_t>("task"), arg<core::screen::Screen>("screen"),
                      arg<std::optional<std::string>>("html")),
                 [self_contained](CommandContext& ctx, std::uint64_t task, core::screen::Screen screen,
                                  std::optional<std::string> html) -> CommandResult {
                   TRY(job, job_for_screen(ctx.state, self_contained, task, screen, std::move(html)));
                   // Set after the job is built, so it holds for web addresses and rendered pages
                   // alike.
                   job.landscape = true;
                   // No file comes of it: the person saves or prints from the dialog.
                   TRY(written, render_html_to_pdf(job));
                   (void)written;
                   return nullptr;
                 });
}

}  // namespace doskel::app
