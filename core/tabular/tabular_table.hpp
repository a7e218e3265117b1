// A CSV file or a workbook read into memory as tables of typed cells, the
// form the SQLite writer takes them in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <type_traits>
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

namespace detail {
// Large cell buffers come straight from the kernel with huge pages asked
// for: a big file's cells are tens of megabytes, and touching them first
// page by page costs more than reading the file. Smaller ones use new.
void* allocate_cell_memory(std::size_t bytes);
void free_cell_memory(void* memory, std::size_t bytes);

template <typename T>
struct CellAllocator {
  using value_type = T;
  CellAllocator() = default;
  template <typename U>
  CellAllocator(const CellAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(allocate_cell_memory(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) { free_cell_memory(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const CellAllocator<U>&) const {
    return true;
  }
};
}  // namespace detail

// One row of a table: its cells, in place.
template <typename Cell>
class TabularRowView {
 public:
  using value_type = TabularCell;
  using size_type = std::size_t;
  using iterator = Cell*;
  using const_iterator = Cell*;

  TabularRowView(Cell* first, std::size_t count) : first_(first), count_(count) {}
  Cell* begin() const { return first_; }
  Cell* end() const { return first_ + count_; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  Cell& operator[](std::size_t i) const { return first_[i]; }
  Cell& front() const { return first_[0]; }
  Cell& back() const { return first_[count_ - 1]; }
  operator std::vector<TabularCell>() const { return {begin(), end()}; }
  operator TabularRowView<const TabularCell>() const
    requires(!std::is_const_v<Cell>)
  {
    return {first_, count_};
  }

  friend bool operator==(const TabularRowView& a, const std::vector<TabularCell>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const TabularRowView& a, const TabularRowView& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  Cell* first_;
  std::size_t count_;
};

using TabularRow = TabularRowView<TabularCell>;
using ConstTabularRow = TabularRowView<const TabularCell>;

// The rows of a table, their cells side by side in one buffer: a row is a
// view of its cells. Reads as a list of rows of cells.
class TabularRows {
 public:
  template <typename Cell, typename Rows>
  class Iterator {
   public:
    using value_type = TabularRowView<Cell>;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    using iterator_category = std::input_iterator_tag;
    Iterator(Rows* rows, std::size_t at) : rows_(rows), at_(at) {}
    value_type operator*() const { return (*rows_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++at_;
      return before;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    Rows* rows_;
    std::size_t at_;
  };
  using value_type = TabularRow;
  using size_type = std::size_t;
  using iterator = Iterator<TabularCell, TabularRows>;
  using const_iterator = Iterator<const TabularCell, const TabularRows>;

  TabularRows() = default;
  TabularRows(const std::vector<std::vector<TabularCell>>& rows) { add_rows(rows); }
  TabularRows(std::initializer_list<std::vector<TabularCell>> rows) { add_rows(rows); }
  operator std::vector<std::vector<TabularCell>>() const {
    std::vector<std::vector<TabularCell>> rows;
    rows.reserve(size());
    for (const auto row : *this) rows.emplace_back(row.begin(), row.end());
    return rows;
  }

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  TabularRow operator[](std::size_t r) { return {cells_.data() + start(r), ends_[r] - start(r)}; }
  ConstTabularRow operator[](std::size_t r) const { return {cells_.data() + start(r), ends_[r] - start(r)}; }
  TabularRow front() { return (*this)[0]; }
  ConstTabularRow front() const { return (*this)[0]; }
  TabularRow back() { return (*this)[size() - 1]; }
  ConstTabularRow back() const { return (*this)[size() - 1]; }
  iterator begin() { return {this, 0}; }
  iterator end() { return {this, size()}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  // Room for `rows` rows of `cells` cells in all.
  void reserve(std::size_t rows, std::size_t cells) {
    ends_.reserve(rows);
    cells_.reserve(cells);
  }
  void push_back(std::vector<TabularCell>&& row) {
    cells_.insert(cells_.end(), std::make_move_iterator(row.begin()), std::make_move_iterator(row.end()));
    ends_.push_back(cells_.size());
  }
  // A row built in place: its cells are added, then the row is ended (or
  // dropped with its cells).
  void add_cell(TabularCell&& cell) { cells_.push_back(std::move(cell)); }
  std::size_t open_cells() const { return cells_.size() - (ends_.empty() ? 0 : ends_.back()); }
  void end_row() { ends_.push_back(cells_.size()); }
  void drop_open_row() { cells_.resize(ends_.empty() ? 0 : ends_.back()); }
  std::size_t cell_capacity() const { return cells_.capacity(); }

  friend bool operator==(const TabularRows& a, const TabularRows& b) {
    return a.ends_ == b.ends_ && a.cells_ == b.cells_;
  }
  friend bool operator==(const TabularRows& a, const std::vector<std::vector<TabularCell>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t r = 0; r < b.size(); ++r)
      if (!(a[r] == b[r])) return false;
    return true;
  }

 private:
  std::size_t start(std::size_t r) const { return r == 0 ? 0 : ends_[r - 1]; }
  template <typename List>
  void add_rows(const List& rows) {
    for (const auto& row : rows) {
      cells_.insert(cells_.end(), row.begin(), row.end());
      ends_.push_back(cells_.size());
    }
  }
  std::vector<TabularCell, detail::CellAllocator<TabularCell>> cells_;
  std::vector<std::size_t> ends_;
};

struct TabularTable {
  std::string name;
  // In file order; rows may differ in length and none is only empty cells.
  // The first row is the header row.
  TabularRows rows;
  // True for a worksheet (cells carry their own kinds); false for CSV,
  // whose non-empty cells are all text.
  bool typed_cells = false;
};

}  // namespace doskel::tabular
