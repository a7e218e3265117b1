/*
 * Finds a built-in file by exact name, scanning the embedded texts until one fits.
 */
#include "core/coach/coach_files.hpp"

#include "embedded/coach_texts.hpp"

namespace doskel::core {

std::optional<std::string_view> coach_file(std::string_view name) {
  for (const auto& file : coach::embedded::embedded_texts())
    if (file.name == name) return file.text;
  return std::nullopt;
}

}  // namespace doskel::core
