// The PDF reader, built as a library of its own that the program loads on
// the first PDF (see pdf_text.cpp): Poppler and the dozen libraries it
// brings are then not mapped at every start. It exports one C function.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <climits>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "core/documents/pdf_module.hpp"

namespace {

// Poppler writes its complaints about damaged files to the terminal; the
// caller sees Unreadable instead.
void quiet(const std::string&, void*) {}

}  // namespace

extern "C" __attribute__((visibility("default"))) int doskel_pdf_text(const char* data, std::size_t size,
                                                                      doskel_pdf_sink sink, void* context) {
  static std::once_flag silenced;
  std::call_once(silenced, [] { poppler::set_debug_error_function(quiet, nullptr); });
  if (size > std::size_t(INT_MAX)) return 1;
  try {
    std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(data, int(size)));
    if (!document || document->is_locked()) return 1;
    std::string out;
    for (int i = 0; i < document->pages(); ++i) {
      std::unique_ptr<poppler::page> page(document->create_page(i));
      if (!page) return 1;
      const auto utf8 = page->text().to_utf8();
      if (!out.empty()) out += "\n\n";
      out.append(utf8.begin(), utf8.end());
    }
    sink(context, out.data(), out.size());
    return 0;
  } catch (...) {
    return 1;
  }
}
