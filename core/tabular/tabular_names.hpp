// Which files can become tables, and the table name a CSV file gives.
#pragma once

#include <string>
#include <string_view>

namespace doskel::tabular {

// The last piece of the name (split at "/" and "\") after its last dot, in
// ASCII lower case; empty without a dot past the piece's first character.
std::string tabular_extension(std::string_view name);

// csv, xls, xlsx or xlsm, in any case.
bool is_spreadsheet_file(std::string_view name);

// The last piece of the name without its last extension; a piece whose
// only dot is its first character (".csv") stays whole.
std::string table_name_from_file(std::string_view name);

}  // namespace doskel::tabular
