#include <sys/mman.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <new>

#include "base/text/ascii.hpp"
#include "base/text/utf8.hpp"
#include "core/tabular/tabular_read.hpp"

namespace doskel::tabular::detail {
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Below this a buffer is left to new: a few huge pages' worth.
constexpr std::size_t kMappedCellBytes = 4 * kHugePage;

std::size_t mapped_cell_bytes(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* allocate_cell_memory(std::size_t bytes) {
  if (bytes < kMappedCellBytes) return ::operator new(bytes);
  const std::size_t size = mapped_cell_bytes(bytes);
  // Mapped one huge page larger, then trimmed to a huge-page boundary, so
  // the kernel can back it with huge pages from its first byte.
  void* mapped = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) munmap(mapped, aligned - start);
  if (const std::uintptr_t tail = start + size + kHugePage - (aligned + size); tail > 0)
    munmap(reinterpret_cast<void*>(aligned + size), tail);
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void free_cell_memory(void* memory, std::size_t bytes) {
  if (!memory) return;
  if (bytes < kMappedCellBytes) return ::operator delete(memory);
  munmap(memory, mapped_cell_bytes(bytes));
}

TabularCell number_cell(double value) {
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9e15)
    return {std::int64_t(value)};
  return {value};
}

TabularCell text_cell(std::string_view text) {
  if (utf8_is_blank(text)) return {};
  return {std::string(text)};
}

std::optional<std::string> serial_date_text(double serial, bool date1904) {
  using namespace std::chrono;
  double days = serial + (date1904 ? 1462.0 : 0.0);
  // Excel counts a 29 February 1900 that never was: serials below it are
  // one day early against the calendar that starts at 1899-12-30.
  if (days < 60) days += 1;
  // Years 1 to 9999 lie well inside this, and the milliseconds stay exact.
  if (!std::isfinite(days) || days < -700'000 || days > 3'000'000) return std::nullopt;
  const long long ms = std::llround(days * 86'400'000.0);
  const long long day_count = ms >= 0 ? ms / 86'400'000 : -((-ms + 86'399'999) / 86'400'000);
  const long long in_day = ms - day_count * 86'400'000;
  const year_month_day date{sys_days(1899y / December / 30) + std::chrono::days(day_count)};
  const int year = int(date.year());
  if (year < 1 || year > 9999) return std::nullopt;
  const long long seconds = in_day / 1000;
  char text[64];
  if (in_day == 0)
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", year, unsigned(date.month()), unsigned(date.day()));
  else
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld", year, unsigned(date.month()),
                  unsigned(date.day()), seconds / 3600, seconds / 60 % 60, seconds % 60);
  return std::string(text);
}

TabularCell date_cell(double serial, bool date1904) {
  auto text = serial_date_text(serial, date1904);
  if (!text) return {serial};
  return {std::move(*text)};
}

NumberShape builtin_format_shape(int id) {
  if (id == 46) return NumberShape::Duration;
  if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58))
    return NumberShape::Date;
  return NumberShape::Number;
}

NumberShape format_code_shape(std::string_view code) {
  bool date = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const auto close = code.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is shown as it is, or sets a width or fill
    } else if (c == '[') {
      const auto close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      // [h], [mm], [ss]: elapsed time, not a time of day.
      const std::string inside = ascii_lower(code.substr(i + 1, close - i - 1));
      if (!inside.empty() && inside.find_first_not_of(inside[0]) == std::string::npos &&
          (inside[0] == 'h' || inside[0] == 'm' || inside[0] == 's'))
        return NumberShape::Duration;
      i = close;
    } else {
      const char lower = ascii_lower(c);
      if (lower == 'y' || lower == 'm' || lower == 'd' || lower == 'h' || lower == 's') date = true;
    }
  }
  return date ? NumberShape::Date : NumberShape::Number;
}

bool SheetRows::add(std::vector<TabularCell>&& row) {
  bool any = false;
  for (const auto& cell : row) any = any || !cell.empty();
  if (!any) return true;
  *cells += row.size();
  if (*cells > kMaxCells) return false;
  rows.push_back(std::move(row));
  return true;
}

}  // namespace doskel::tabular::detail
