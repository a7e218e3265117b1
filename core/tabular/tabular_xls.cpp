// Legacy binary workbooks (xls) through FreeXL, in the xls reader program
// (tabular_xls_child.cpp starts it). FreeXL writes date cells as text and
// knows only files by path: the bytes go to an anonymous memory file that
// it opens through /proc, so nothing reaches the disk.
#include <freexl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/tabular/tabular_read.hpp"

namespace doskel::tabular::detail {
namespace {

std::string freexl_error_text(int code) {
  switch (code) {
    case FREEXL_INSUFFICIENT_MEMORY:
      return "out of memory";
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE:
    case FREEXL_CFBF_INVALID_SECTOR_SIZE:
      return "the compound file header is damaged";
    case FREEXL_CFBF_READ_ERROR:
    case FREEXL_CFBF_SEEK_ERROR:
    case FREEXL_CFBF_EMPTY_FAT_CHAIN:
    case FREEXL_CFBF_ILLEGAL_FAT_ENTRY:
      return "the compound file is damaged";
    case FREEXL_BIFF_INVALID_BOF:
    case FREEXL_BIFF_INVALID_SST:
    case FREEXL_BIFF_ILLEGAL_SST_INDEX:
      return "the workbook stream is damaged";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
      return "the file holds no workbook";
    case FREEXL_BIFF_ILLEGAL_SHEET_INDEX:
      return "the sheet is not in the workbook";
    default:
      return "FreeXL error " + std::to_string(code);
  }
}

class XlsHandle {
 public:
  ~XlsHandle() {
    if (handle_) freexl_close(handle_);
    if (fd_ >= 0) close(fd_);
  }
  // The error text when FreeXL cannot open the bytes.
  std::optional<std::string> open(std::string_view bytes) {
    fd_ = memfd_create("doskel-xls", MFD_CLOEXEC);
    if (fd_ < 0) return "no memory file could be made";
    for (std::size_t at = 0; at < bytes.size();) {
      const auto wrote = write(fd_, bytes.data() + at, bytes.size() - at);
      if (wrote <= 0) return "the bytes could not be handed to the reader";
      at += std::size_t(wrote);
    }
    return open_file(fd_);
  }
  std::optional<std::string> open_file(int fd) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int code = freexl_open(path.c_str(), &handle_);
    if (code != FREEXL_OK) return freexl_error_text(code);
    return std::nullopt;
  }
  const void* get() const { return handle_; }

 private:
  int fd_ = -1;
  const void* handle_ = nullptr;
};

// FreeXL's "YYYY-MM-DD[ HH:MM:SS]" or "HH:MM:SS" back as the serial number
// it came from, so it takes the same date rules as an xlsx cell. FreeXL
// writes serial 60 as the 29 February 1900 that Excel counts.
std::optional<double> freexl_serial(unsigned char type, const char* text) {
  using namespace std::chrono;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  double days = 0;
  if (type == FREEXL_CELL_TIME) {
    if (std::sscanf(text, "%d:%d:%d", &h, &mi, &s) != 3) return std::nullopt;
  } else {
    const int want = type == FREEXL_CELL_DATE ? 3 : 6;
    if (std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != want) return std::nullopt;
    if (y == 1900 && mo == 2 && d == 29) {
      days = 60;
    } else {
      const year_month_day date{year(y), month(unsigned(mo)), day(unsigned(d))};
      if (!date.ok()) return std::nullopt;
      days = double((sys_days(date) - sys_days(1899y / December / 30)).count());
      if (days < 61) days -= 1;
    }
  }
  return days + (h * 3600.0 + mi * 60.0 + s) / 86400.0;
}

TabularCell xls_cell(const FreeXL_CellValue& value) {
  switch (value.type) {
    case FREEXL_CELL_INT:
      return {std::int64_t(value.value.int_value)};
    case FREEXL_CELL_DOUBLE:
      return number_cell(value.value.double_value);
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
      return text_cell(value.value.text_value ? value.value.text_value : "");
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME: {
      if (!value.value.text_value) return {};
      const auto serial = freexl_serial(value.type, value.value.text_value);
      return serial ? date_cell(*serial, false) : text_cell(value.value.text_value);
    }
    default:
      return {};
  }
}

Result<std::vector<TabularTable>> decode_xls_handle(XlsHandle& xls) {
  unsigned int info = 0;
  if (freexl_get_info(xls.get(), FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED)
    return fail("The Excel file could not be read: it is protected by a password.");
  unsigned int sheet_count = 0;
  if (freexl_get_info(xls.get(), FREEXL_BIFF_SHEET_COUNT, &sheet_count) != FREEXL_OK)
    return fail("The Excel file could not be read: its sheets cannot be listed.");
  std::uint64_t cells = 0;
  std::vector<TabularTable> tables;
  for (unsigned int sheet = 0; sheet < sheet_count; ++sheet) {
    const auto index = static_cast<unsigned short>(sheet);
    const char* raw_name = nullptr;
    int code = sheet > 0xFFFF ? FREEXL_BIFF_ILLEGAL_SHEET_INDEX
                              : freexl_get_worksheet_name(xls.get(), index, &raw_name);
    const std::string name = raw_name ? raw_name : "";
    const auto failed = [&](int why) {
      return fail("Sheet " + name + " could not be read: " + freexl_error_text(why));
    };
    if (code != FREEXL_OK) return failed(code);
    unsigned int row_count = 0;
    unsigned short column_count = 0;
    if ((code = freexl_select_active_worksheet(xls.get(), index)) != FREEXL_OK ||
        (code = freexl_worksheet_dimensions(xls.get(), &row_count, &column_count)) != FREEXL_OK)
      return failed(code);
    // The used range: the rows and columns between the first and the last
    // cell that holds anything.
    unsigned int first_row = row_count, last_row = 0;
    unsigned short first_column = column_count, last_column = 0;
    FreeXL_CellValue value;
    for (unsigned int r = 0; r < row_count; ++r)
      for (unsigned short c = 0; c < column_count; ++c) {
        if ((code = freexl_get_cell_value(xls.get(), r, c, &value)) != FREEXL_OK) return failed(code);
        if (value.type == FREEXL_CELL_NULL) continue;
        first_row = std::min(first_row, r);
        last_row = std::max(last_row, r);
        first_column = std::min(first_column, c);
        last_column = std::max(last_column, c);
      }
    SheetRows kept{{}, &cells};
    for (unsigned int r = first_row; r <= last_row && first_row < row_count; ++r) {
      std::vector<TabularCell> row;
      row.reserve(std::size_t(last_column - first_column + 1));
      for (unsigned short c = first_column; c <= last_column; ++c) {
        if ((code = freexl_get_cell_value(xls.get(), r, c, &value)) != FREEXL_OK) return failed(code);
        row.push_back(xls_cell(value));
      }
      if (!kept.add(std::move(row))) return fail(Error(kWorkbookTooLarge, ErrorKind::Refused));
    }
    tables.push_back({name, std::move(kept.rows), true});
  }
  return tables;
}

}  // namespace

Result<std::vector<TabularTable>> decode_xls_workbook(std::string_view bytes) {
  XlsHandle xls;
  if (auto error = xls.open(bytes)) return fail("The Excel file could not be read: " + *error);
  return decode_xls_handle(xls);
}

Result<std::vector<TabularTable>> decode_xls_file(int fd) {
  XlsHandle xls;
  if (auto error = xls.open_file(fd)) return fail("The Excel file could not be read: " + *error);
  return decode_xls_handle(xls);
}

}  // namespace doskel::tabular::detail
