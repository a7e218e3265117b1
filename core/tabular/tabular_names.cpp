#include "core/tabular/tabular_names.hpp"

#include "base/text/ascii.hpp"

namespace doskel::tabular {
namespace {

std::string_view last_piece(std::string_view name) {
  const auto slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The position of the dot that starts the extension; none for a dot at the
// piece's start.
std::size_t extension_dot(std::string_view piece) {
  const auto dot = piece.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view::npos : dot;
}

}  // namespace

std::string tabular_extension(std::string_view name) {
  const auto piece = last_piece(name);
  const auto dot = extension_dot(piece);
  return dot == std::string_view::npos ? std::string() : ascii_lower(piece.substr(dot + 1));
}

bool is_spreadsheet_file(std::string_view name) {
  const std::string ext = tabular_extension(name);
  return ext == "csv" || ext == "xls" || ext == "xlsx" || ext == "xlsm";
}

std::string table_name_from_file(std::string_view name) {
  const auto piece = last_piece(name);
  // ".." names the folder above, not a file "." with an empty extension.
  if (piece == "..") return std::string(piece);
  return std::string(piece.substr(0, extension_dot(piece)));
}

}  // namespace doskel::tabular
