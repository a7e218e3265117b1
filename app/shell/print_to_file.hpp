// Printing a page straight into a PDF file, with no dialog: the model's
// export tool keeps what comes out among the stored files. The page is
// loaded behind the print view's walls in a window never shown, printed
// once it has first finished loading with the system's file printer, and
// the window and its page file go when the file is written.
#pragma once

#include "app/agent/pdf/pdf_job.hpp"

namespace doskel::app {

// Writes the job's page into its output path (in its orientation); true
// once the file is written. Waits for the main thread, at most two
// minutes: call it from a pool.
Result<bool> print_to_file(const PdfJob& job);

}  // namespace doskel::app
