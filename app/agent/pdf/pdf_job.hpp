// What the print window is given: a page to print, either a complete HTML
// document or a web address, and how to title its window. The output path
// and the orientation travel with the job for the model's export tool; the
// print window itself leaves both to the system's print dialog.
#pragma once

#include <functional>
#include <string>

#include "base/error.hpp"

namespace doskel::app {

struct PdfJob {
  enum class Page { Html, Address };
  Page kind = Page::Html;
  std::string page;  // the HTML document, or the normalised web address
  std::string title;
  std::string output_path;
  bool landscape = true;
};

// Sets up the print window for the job and answers once it exists; the
// print dialog opens later. The flag says whether a file was written (never,
// here: the person saves or prints from the dialog). Waits for the main
// thread, so callers run on a pool.
using RenderPdf = std::function<Result<bool>(const PdfJob&)>;

}  // namespace doskel::app
