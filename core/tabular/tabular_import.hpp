// A CSV or Excel file, given as its name and bytes, read into tables.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/tabular/tabular_table.hpp"

namespace doskel::tabular {

// The tables in file order, or the error text to show. The name's extension
// decides CSV or workbook; a workbook's format is told from its bytes.
// Blocking, and stateless: any number may run at once.
Result<std::vector<TabularTable>> import_tabular_file(std::string_view name, std::string_view bytes);

}  // namespace doskel::tabular
