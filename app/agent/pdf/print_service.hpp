// The print window as the commands and the turns reach it. The shell
// installs it once at start-up, before the first command; without a shell
// (the tests of the commands) nothing is installed and printing is refused.
#pragma once

#include "app/agent/pdf/pdf_job.hpp"

namespace doskel::app {

void install_pdf_renderer(RenderPdf render);

// Sets up the print window for the job (see RenderPdf). Any thread but the
// main thread.
Result<bool> render_html_to_pdf(const PdfJob& job);

}  // namespace doskel::app
