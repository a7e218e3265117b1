#include <csv.h>

#include <algorithm>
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

// Each record is built in place as the last row, its room set aside at the
// previous record's width, so a row is allocated once and no cell moves
// again; a record of only empty cells is taken back.
struct CsvCollect {
  std::vector<std::vector<TabularCell>> rows;
  std::size_t width = 0;
  bool in_record = false;
  bool any = false;
};

void on_csv_field(void* field, std::size_t length, void* data) {
  auto& collect = *static_cast<CsvCollect*>(data);
  if (!collect.in_record) {
    collect.rows.emplace_back().reserve(collect.width);
    collect.in_record = true;
    collect.any = false;
  }
  auto& row = collect.rows.back();
  row.push_back(text_cell(std::string_view(static_cast<const char*>(field), length)));
  collect.any = collect.any || !row.back().empty();
}

void on_csv_record(int, void* data) {
  auto& collect = *static_cast<CsvCollect*>(data);
  if (!collect.in_record) return;
  collect.in_record = false;
  collect.width = collect.rows.back().size();
  if (!collect.any) collect.rows.pop_back();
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
  collect.rows.reserve(std::size_t(std::count(text.begin(), text.end(), '\n')) + 1);
  const bool parsed =
      csv_parse(&parser, text.data(), text.size(), on_csv_field, on_csv_record, &collect) == text.size() &&
      csv_fini(&parser, on_csv_field, on_csv_record, &collect) == 0;
  const std::string error = parsed ? std::string() : std::string(csv_strerror(csv_error(&parser)));
  csv_free(&parser);
  if (!parsed) return fail("The CSV file could not be read: " + error);
  return TabularTable{table_name_from_file(name), std::move(collect.rows), false};
}

}  // namespace doskel::tabular::detail
