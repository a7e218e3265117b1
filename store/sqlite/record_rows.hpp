// Reading a described record from a fetched row: each field with a column
// is read from the next column in declared order (or the column its
// description fixes), by the reader of the member's type. Fields without a
// column keep their default for the caller to derive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/error.hpp"
#include "store/sqlite/connection.hpp"
#include "store/store/records/fields.hpp"

namespace doskel::store {

Result<void> read_cell(const StoreRow& row, std::size_t i, Cell cell, std::int64_t& out);
Result<void> read_cell(const StoreRow& row, std::size_t i, Cell cell, std::optional<std::int64_t>& out);
Result<void> read_cell(const StoreRow& row, std::size_t i, Cell cell, std::string& out);
Result<void> read_cell(const StoreRow& row, std::size_t i, Cell cell, std::optional<std::string>& out);
Result<void> read_cell(const StoreRow& row, std::size_t i, Cell cell, bool& out);
Result<void> read_cell(const StoreRow& row, std::size_t i, Cell cell, std::vector<std::string>& out);

template <Described R>
Result<R> record_from_row(const StoreRow& row) {
  R out{};
  std::size_t next = 0;
  Result<void> status;
  auto one = [&](const auto& f) {
    if (!status || f.cell == Cell::none) return;
    const std::size_t i = f.column >= 0 ? static_cast<std::size_t>(f.column) : next++;
    status = read_cell(row, i, f.cell, out.*(f.member));
  };
  std::apply([&](const auto&... f) { (one(f), ...); }, Shape<R>::fields);
  if (!status) return std::unexpected(status.error());
  return out;
}

// Every row of a query as records; the first unreadable row fails the list.
template <Described R>
Result<std::vector<R>> query_records(Connection& db, std::string_view sql,
                                     const std::vector<CellValue>& params = {}) {
  auto rows = fetch_rows(db, sql, params);
  if (!rows) return std::unexpected(rows.error());
  std::vector<R> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto record = record_from_row<R>(row);
    if (!record) return std::unexpected(record.error());
    out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace doskel::store
