#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <climits>
#include <memory>
#include <mutex>

#include "core/documents/document_parts.hpp"

namespace doskel::documents {
namespace {

// Poppler writes its complaints about damaged files to the terminal; the
// caller sees Unreadable instead.
void quiet(const std::string&, void*) {}

}  // namespace

DocumentText extract_pdf_text(std::string_view bytes) {
  static std::once_flag silenced;
  std::call_once(silenced, [] { poppler::set_debug_error_function(quiet, nullptr); });
  if (bytes.size() > std::size_t(INT_MAX)) return std::unexpected(DocumentTextError::Unreadable);
  try {
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(bytes.data(), int(bytes.size())));
    if (!document || document->is_locked()) return std::unexpected(DocumentTextError::Unreadable);
    std::string out;
    for (int i = 0; i < document->pages(); ++i) {
      std::unique_ptr<poppler::page> page(document->create_page(i));
      if (!page) return std::unexpected(DocumentTextError::Unreadable);
      const auto utf8 = page->text().to_utf8();
      if (!out.empty()) out += "\n\n";
      out.append(utf8.begin(), utf8.end());
    }
    return out;
  } catch (...) {
    return std::unexpected(DocumentTextError::Unreadable);
  }
}

}  // namespace doskel::documents
