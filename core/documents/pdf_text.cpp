#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "base/diagnostics.hpp"
#include "core/documents/document_parts.hpp"
#include "core/documents/pdf_module.hpp"

namespace doskel::documents {
namespace {

std::vector<std::filesystem::path> candidates() {
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) paths.push_back(self.parent_path() / kPdfLibraryName);
#ifdef DOSKEL_PDF_LIBRARY_BUILT_AT
  paths.emplace_back(DOSKEL_PDF_LIBRARY_BUILT_AT);
#endif
  return paths;
}

doskel_pdf_text_fn load() {
  std::string why;
  for (const auto& path : candidates()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    // Kept loaded for the rest of the process: Poppler keeps global state.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* text = dlerror();
      why = text ? text : path.string();
      continue;
    }
    if (auto entry = reinterpret_cast<doskel_pdf_text_fn>(dlsym(handle, kPdfTextSymbol))) return entry;
    why = path.string() + " has no " + kPdfTextSymbol;
  }
  if (why.empty()) why = std::string(kPdfLibraryName) + " is not beside the program";
  log_line("The PDF library could not be loaded (" + why + ").");
  return nullptr;
}

void keep_text(void* context, const char* text, std::size_t size) {
  static_cast<std::string*>(context)->assign(text, size);
}

}  // namespace

DocumentText extract_pdf_text(std::string_view bytes) {
  static std::once_flag once;
  static doskel_pdf_text_fn read = nullptr;
  std::call_once(once, [] { read = load(); });
  if (!read) return std::unexpected(DocumentTextError::Unreadable);
  std::string out;
  if (read(bytes.data(), bytes.size(), keep_text, &out) != 0)
    return std::unexpected(DocumentTextError::Unreadable);
  return out;
}

}  // namespace doskel::documents
