#include <csv.h>

#include <algorithm>
#include <new>
#include <string>

#include "base/text/utf8.hpp"
#include "core/tabular/tabular_names.hpp"
#include "core/tabular/tabular_read.hpp"

namespace doskel::tabular::detail {
namespace {

// Bytes that are not UTF-8 are taken as ISO 8859-1, so any file gives a text.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() + bytes.size() / 8);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

// Each record is built in place at the end of the table's cells; a record
// of only empty cells is taken back. Once the first record shows the width,
// room is set aside for as many cells as the lines suggest.
struct CsvCollect {
  TabularRows rows;
  std::size_t lines = 0;
  std::size_t most_cells = 0;
  bool in_record = false;
  bool any = false;
};

void on_csv_field(void* field, std::size_t length, void* data) {
  auto& collect = *static_cast<CsvCollect*>(data);
  if (!collect.in_record) {
    collect.in_record = true;
    collect.any = false;
  }
  TabularCell cell = text_cell(std::string_view(static_cast<const char*>(field), length));
  collect.any = collect.any || !cell.empty();
  collect.rows.add_cell(std::move(cell));
}

void on_csv_record(int, void* data) {
  auto& collect = *static_cast<CsvCollect*>(data);
  if (!collect.in_record) return;
  collect.in_record = false;
  if (!collect.any) return collect.rows.drop_open_row();
  if (collect.rows.empty()) {
    // Only a guess: without the room the cells grow as they come.
    try {
      collect.rows.reserve(collect.lines,
                           std::min(collect.lines * collect.rows.open_cells(), collect.most_cells));
    } catch (const std::bad_alloc&) {
    }
  }
  collect.rows.end_row();
}

// Fields keep their spaces: libcsv would otherwise trim spaces and tabs
// around unquoted fields.
int csv_no_space(unsigned char) { return 0; }

}  // namespace

char guess_csv_delimiter(std::string_view text) {
  const std::string_view line = text.substr(0, text.find('\n'));
  char choice = ',';
  auto best = std::count(line.begin(), line.end(), ',');
  for (const char candidate : {';', '\t', '|'}) {
    const auto count = std::count(line.begin(), line.end(), candidate);
    if (count >= best) {
      best = count;
      choice = candidate;
    }
  }
  return best == 0 ? '|' : choice;
}

Result<TabularTable> read_csv_table(std::string_view name, std::string_view bytes) {
  if (bytes.size() > kMaxFileBytes) return fail(kCsvTooLarge);
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::string decoded;
  std::string_view text = bytes;
  if (!is_valid_utf8(bytes)) {
    decoded = latin1_to_utf8(bytes);
    text = decoded;
  }
  csv_parser parser;
  if (csv_init(&parser, 0) != 0) return fail("The CSV file could not be read: out of memory");
  csv_set_delim(&parser, static_cast<unsigned char>(guess_csv_delimiter(text)));
  csv_set_space_func(&parser, csv_no_space);
  CsvCollect collect;
  collect.lines = std::size_t(std::count(text.begin(), text.end(), '\n')) + 1;
  // Room set aside is at most a cell for every two bytes; past it the cells
  // grow as they come.
  collect.most_cells = text.size() / 2 + 1;
  const bool parsed =
      csv_parse(&parser, text.data(), text.size(), on_csv_field, on_csv_record, &collect) == text.size() &&
      csv_fini(&parser, on_csv_field, on_csv_record, &collect) == 0;
  const std::string error = parsed ? std::string() : std::string(csv_strerror(csv_error(&parser)));
  csv_free(&parser);
  if (!parsed) return fail("The CSV file could not be read: " + error);
  return TabularTable{table_name_from_file(name), std::move(collect.rows), false};
}

}  // namespace doskel::tabular::detail
