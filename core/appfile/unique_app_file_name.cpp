#include "core/appfile/unique_app_file_name.hpp"

#include "base/text/case.hpp"
#include "store/text/file_name_from_title.hpp"

namespace doskel::core::appfile {

std::string unique_app_file_name(std::string_view title, UsedNames& used) {
  const std::string base = store::file_name_from_title(title, "Doskel app");
  for (std::size_t n = 1;; ++n) {
    std::string candidate = n == 1 ? base + ".html" : base + " (" + std::to_string(n) + ").html";
    if (used.insert(unicode_lower_lossy(candidate)).second) return candidate;
  }
}

}  // namespace doskel::core::appfile
