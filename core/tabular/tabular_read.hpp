// What the CSV and workbook readers share inside import_tabular_file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/tabular/tabular_table.hpp"

namespace doskel::tabular::detail {

// A file read whole into memory is read in one go on the blocking pool, so a
// crafted file must not make it hold more than this: the bytes a CSV file or
// an xls file may have, and the bytes a workbook package may inflate to.
inline constexpr std::uint64_t kMaxFileBytes = 200'000'000;
inline constexpr std::uint64_t kMaxPackageEntries = 10'000;
// Cells kept over all sheets of one workbook (each row across its sheet's
// width).
inline constexpr std::uint64_t kMaxCells = 5'000'000;
inline constexpr const char* kWorkbookTooLarge = "The Excel file is too large to read.";
inline constexpr const char* kCsvTooLarge = "The CSV file is too large to read.";

Result<TabularTable> read_csv_table(std::string_view name, std::string_view bytes);
// The delimiter the first line suggests.
char guess_csv_delimiter(std::string_view text);

// A workbook's sheets in order. The readers' own errors come back as the
// texts import_tabular_file shows ("The Excel file could not be read: ...",
// "Sheet <name> could not be read: ...", or the too-large text).
Result<std::vector<TabularTable>> read_xlsx_workbook(std::string_view bytes);

// FreeXL reads past its buffers and leaks on some crafted files, so xls
// workbooks are decoded by a program of their own, the xls reader, that
// lies beside the main program; the kernel bounds its memory and time.
inline constexpr std::string_view kXlsReaderName = "doskel-xls-reader";
struct XlsReader {
  // None: the reader beside the running program, else where the build made
  // it.
  std::filesystem::path program;
  // Its address space; an AddressSanitizer build cannot run in 1 GiB.
#if defined(__SANITIZE_ADDRESS__)
  std::uint64_t address_space_bytes = 0;
#else
  std::uint64_t address_space_bytes = std::uint64_t(1) << 30;
#endif
  unsigned cpu_seconds = 30;
  // Wall time, for a reader that hangs without working.
  std::chrono::milliseconds deadline = std::chrono::seconds(60);
};
// check_xls_size, then the reader's decoding; a reader that fails, is
// killed at its limits or answers garbage gives "The Excel file could not
// be read: ...".
Result<std::vector<TabularTable>> read_xls_workbook(std::string_view bytes, const XlsReader& reader = {});
// The decoding itself, in this process: what the reader runs on the bytes,
// or on the file open at `fd`.
Result<std::vector<TabularTable>> decode_xls_workbook(std::string_view bytes);
Result<std::vector<TabularTable>> decode_xls_file(int fd);
// The reader's answer on its standard output: the tables or the error, as
// frames. Read back strictly: whatever is not one whole answer within the
// bounds below is an error, as is a table breaking the tables' promises.
std::string xls_answer_frames(const Result<std::vector<TabularTable>>& read);
Result<std::vector<TabularTable>> tables_of_xls_answer(std::string_view frames);
inline constexpr std::size_t kMaxXlsAnswerBytes = 2 * kMaxFileBytes;
inline constexpr std::size_t kMaxXlsAnswerText = 1 << 20;
inline constexpr std::size_t kMaxXlsAnswerName = 4096;
inline constexpr std::size_t kMaxXlsRowCells = 65536;
// Refuses an xls whose sheets declare more than kMaxCells cells in all, or
// whose string table declares more strings than its bytes can hold.
Result<void> check_xls_size(std::string_view bytes);

// The cell rules of a worksheet.
TabularCell number_cell(double value);
TabularCell text_cell(std::string_view text);
// A date or time: text from the serial number of days, or the real serial
// when the date cannot be written.
TabularCell date_cell(double serial, bool date1904);
// The text of a serial date, none outside the years 1 to 9999.
std::optional<std::string> serial_date_text(double serial, bool date1904);

// How a number format shows its number.
enum class NumberShape { Number, Date, Duration };
NumberShape builtin_format_shape(int id);
NumberShape format_code_shape(std::string_view code);

// The rows kept from one sheet, all-empty rows dropped, their cells counted
// in `cells` over the whole workbook. False past kMaxCells.
struct SheetRows {
  TabularRows rows;
  std::uint64_t* cells = nullptr;
  bool add(std::vector<TabularCell>&& row);
};

}  // namespace doskel::tabular::detail
