/*
 * Gets a PDF's text from a separately loaded library, which hands it back through a callback. The
 * first call loads the library and later calls reuse that outcome, a failure included.
 */
#include <mutex>
#include <string>

#include "base/diagnostics.hpp"
#include "base/side_library.hpp"
#include "core/documents/document_parts.hpp"
#include "core/documents/pdf_module.hpp"

namespace doskel::documents {
namespace {

doskel_pdf_text_fn load() {
#ifdef DOSKEL_PDF_LIBRARY_BUILT_AT
  const char* built_at = DOSKEL_PDF_LIBRARY_BUILT_AT;
#else
  const char* built_at = nullptr;
#endif
  auto entry = open_side_library_symbol(kPdfLibraryName, built_at, kPdfTextSymbol);
  if (!entry) {
    log_line("The PDF library could not be loaded (" + entry.error().message + ").");
    return nullptr;
  }
  return reinterpret_cast<doskel_pdf_text_fn>(*entry);
}

// Copies the text, because the library's own string is gone once its function returns.
void keep_text(void* context, const char* text, std::size_t size) {
  static_cast<std::string*>(context)->assign(text, size);
}

}  // namespace

DocumentText extract_pdf_text(std::string_view bytes) {
  static std::once_flag once;
  static doskel_pdf_text_fn read = nullptr;
  // Simultaneous first calls wait here for a single load, so `read` is settled before it is
  // tested.
  std::call_once(once, [] { read = load(); });
  if (!read) return std::unexpected(DocumentTextError::Unreadable);
  std::string out;
  if (read(bytes.data(), bytes.size(), keep_text, &out) != 0)
    return std::unexpected(DocumentTextError::Unreadable);
  return out;
}

}  // namespace doskel::documents
