// A CSV file or a workbook read into memory as tables of typed cells, the
// form the SQLite writer takes them in.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace doskel::tabular {

// Empty, integer, real or text; a text cell is never empty nor only white
// space. The kinds are SQLite's NULL, INTEGER, REAL and TEXT.
struct TabularCell {
  std::variant<std::monostate, std::int64_t, double, std::string> value;

  bool empty() const { return std::holds_alternative<std::monostate>(value); }
  bool operator==(const TabularCell&) const = default;
};

struct TabularTable {
  std::string name;
  // In file order; rows may differ in length and none is only empty cells.
  // The first row is the header row.
  std::vector<std::vector<TabularCell>> rows;
  // True for a worksheet (cells carry their own kinds); false for CSV,
  // whose non-empty cells are all text.
  bool typed_cells = false;
};

}  // namespace doskel::tabular
