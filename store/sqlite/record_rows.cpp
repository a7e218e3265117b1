/*
 * Turns single cells of a fetched row into typed members. record_from_row() calls read_cell() for
 * each field with a column, and the member's type picks the overload; a cell of the wrong type
 * comes back as an error with the member unwritten.
 */
#include "store/sqlite/record_rows.hpp"

#include "base/try.hpp"
#include "store/sqlite/rows.hpp"

namespace doskel::store {

Result<void> read_cell(const StoreRow& row, std::size_t i, Cell, std::int64_t& out) {
  TRY(n, read_int(row, i));
  out = n;
  return {};
}

Result<void> read_cell(const StoreRow& row, std::size_t i, Cell, std::optional<std::int64_t>& out) {
  TRY(n, read_opt_int(row, i));
  out = n;
  return {};
}

Result<void> read_cell(const StoreRow& row, std::size_t i, Cell, std::string& out) {
  TRY(text, read_text(row, i));
  out = std::move(text);
  return {};
}

Result<void> read_cell(const StoreRow& row, std::size_t i, Cell, std::optional<std::string>& out) {
  TRY(text, read_opt_text(row, i));
  out = std::move(text);
  return {};
}

Result<void> read_cell(const StoreRow& row, std::size_t i, Cell cell, bool& out) {
  // Here NULL reads as false, as when a query selects NULL in the flag's place; for other flags
  // read_flag() makes NULL an error.
  if (cell == Cell::null_is_false) {
    TRY(n, read_opt_int(row, i));
    out = n.has_value() && *n != 0;
    return {};
  }
  TRY(flag, read_flag(row, i));
  out = flag;
  return {};
}

Result<void> read_cell(const StoreRow& row, std::size_t i, Cell, std::vector<std::string>& out) {
  TRY(text, read_text(row, i));
  out = split_tags(text);
  return {};
}

}  // namespace doskel::store
