// CSV and Excel files read into tables. The input is read as a CSV file and
// as a workbook (xlsx or xls by its content); an input that starts with "P"
// is instead the parts of a workbook package, separated by NUL bytes (the
// workbook, its first sheet, the shared strings, the styles), packed here so
// that the fuzzer reaches the XML past the compression. Whatever is read
// keeps the tables' promises: no row is only empty cells, no text cell is
// blank, CSV cells are text, and a refusal has a text. An xls is decoded in
// this process in the fuzz build, so the fuzzer sees FreeXL and the
// decoder, and by the xls reader program in the replay, as the program
// does.
#include <string>
#include <vector>

#include "base/text/utf8.hpp"
#include "core/archives/zip_archive_writer.hpp"
#include "core/tabular/tabular_import.hpp"
#include "support/fuzz_input.hpp"

namespace {

using doskel::tabular::TabularTable;

void check_tables(const doskel::Result<std::vector<TabularTable>>& read, bool csv) {
  if (!read) {
    FUZZ_CHECK(!read.error().message.empty());
    return;
  }
  if (csv) FUZZ_CHECK(read->size() == 1);
  for (const auto& table : *read) {
    FUZZ_CHECK(table.typed_cells == !csv);
    for (const auto& row : table.rows) {
      bool any = false;
      for (const auto& cell : row) {
        any = any || !cell.empty();
        if (const auto* text = std::get_if<std::string>(&cell.value))
          FUZZ_CHECK(!doskel::utf8_is_blank(*text));
        if (csv) FUZZ_CHECK(cell.empty() || std::holds_alternative<std::string>(cell.value));
      }
      FUZZ_CHECK(any);
    }
  }
}

std::string package_of(std::string_view parts) {
  std::vector<std::string> pieces(4);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto [head, rest] = doskel::fuzz::split_at(parts, '\0');
    pieces[i] = std::string(head);
    parts = rest;
  }
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"x/sharedStrings\" Target=\"/xl/sharedStrings.xml\"/>"
      "<Relationship Id=\"rId3\" Type=\"x/styles\" Target=\"styles.xml\"/></Relationships>";
  const auto bytes = doskel::core::archives::zip_archive_bytes({{"xl/workbook.xml", pieces[0]},
                                                                {"xl/_rels/workbook.xml.rels", rels},
                                                                {"xl/worksheets/sheet1.xml", pieces[1]},
                                                                {"xl/sharedStrings.xml", pieces[2]},
                                                                {"xl/styles.xml", pieces[3]}});
  return bytes.value_or(std::string());
}

}  // namespace

// FreeXL 1.0.6 loses a few hundred bytes of its own when it opens some
// damaged workbooks, however its handle is closed; the leak checker would
// stop the run on the first, hiding the faults this target looks for.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfreexl.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = doskel::fuzz::as_text(data, size);
  if (input.starts_with('P')) {
    check_tables(doskel::tabular::import_tabular_file("book.xlsx", package_of(input.substr(1))), false);
    return 0;
  }
  check_tables(doskel::tabular::import_tabular_file("data.csv", input), true);
  check_tables(doskel::tabular::import_tabular_file("book.xlsx", input), false);
  return 0;
}
