/*
 * Keeps one process-wide renderer behind a mutex and forwards print jobs to it.
 */
#include "app/agent/pdf/print_service.hpp"

#include <memory>
#include <mutex>

namespace doskel::app {

namespace {

struct Installed {
  std::mutex lock;
  std::shared_ptr<const RenderPdf> render;
};

Installed& installed() {
  static Installed kept;
  return kept;
}

}  // namespace

void install_pdf_renderer(RenderPdf render) {
  auto& kept = installed();
  std::lock_guard held(kept.lock);
  // An empty function is stored as null, so the check before printing covers both "never
  // installed" and "removed".
  kept.render = render ? std::make_shared<const RenderPdf>(std::move(render)) : nullptr;
}

Result<bool> render_html_to_pdf(const PdfJob& job) {
  std::shared_ptr<const RenderPdf> render;
  {
    // Let go before the call: it waits for the main thread.
    auto& kept = installed();
    std::lock_guard held(kept.lock);
    // The shared copy keeps this renderer alive through the call even if another is installed
    // meanwhile.
    render = kept.render;
  }
  if (!render) return fail("Could not prepare the PDF: printing is not available here.");
  return (*render)(job);
}

}  // namespace doskel::app
