#include "core/tabular/tabular_import.hpp"

#include "core/tabular/tabular_names.hpp"
#include "core/tabular/tabular_read.hpp"

namespace doskel::tabular {

Result<std::vector<TabularTable>> import_tabular_file(std::string_view name, std::string_view bytes) {
  const std::string extension = tabular_extension(name);
  if (extension == "csv") {
    auto table = detail::read_csv_table(name, bytes);
    if (!table) return std::unexpected(std::move(table.error()));
    std::vector<TabularTable> tables;
    tables.push_back(std::move(*table));
    return tables;
  }
  if (!is_spreadsheet_file(name)) return fail("Only CSV and Excel files can become a database.");
  // Told by content: a ZIP package or an OLE2 compound file.
  if (bytes.starts_with("PK\x03\x04") || bytes.starts_with("PK\x05\x06"))
    return detail::read_xlsx_workbook(bytes);
  if (bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return detail::read_xls_workbook(bytes);
  return fail("The Excel file could not be read: Cannot detect file format");
}

}  // namespace doskel::tabular
