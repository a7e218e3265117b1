// The xls reader program: what reaches the tables from it, and how a reader
// that crashes, runs past its limits or answers garbage ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/tabular/tabular_import.hpp"
#include "core/tabular/tabular_read.hpp"
#include "source_tree.hpp"

namespace doskel::tabular {
namespace {

using detail::XlsReader;

constexpr std::string_view kXlsUnreadable = "The Excel file could not be read: ";

// `name` in the source tree, or in the tabular fixtures when a bare name.
std::string xls_reader_fixture(const std::string& name) {
  const std::string folder = name.find('/') == std::string::npos ? "/core/tests/data/tabular/" : "/";
  std::ifstream in(doskel::testing::source_dir() + folder + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Makes the reader started during its life fail in the chosen way.
class XlsReaderFault {
 public:
  explicit XlsReaderFault(const char* how) { ::setenv("BRISEL_TEST_XLS_READER", how, 1); }
  ~XlsReaderFault() { ::unsetenv("BRISEL_TEST_XLS_READER"); }
  XlsReaderFault(const XlsReaderFault&) = delete;
  XlsReaderFault& operator=(const XlsReaderFault&) = delete;
};

TEST(TabularXlsReader, AReaderThatCrashesGivesTheErrorAndReadingGoesOn) {
  const std::string good = xls_reader_fixture("xlwt_cells.xls");
  {
    XlsReaderFault fault("abort");
    const auto read = import_tabular_file("crafted.xls", good);
    ASSERT_FALSE(read);
    EXPECT_EQ(
        read.error().message,
        "The Excel file could not be read: it stopped its reader, which may mean it is damaged or crafted");
  }
  // The same process reads the next workbook.
  const auto again = import_tabular_file("good.xls", good);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->front().name, "Cells");
  EXPECT_EQ(again->front().rows[1], (std::vector<TabularCell>{{std::string("integer")}, {std::int64_t(3)}}));

  // The file on which FreeXL reads far past one of its heap blocks: what it
  // reads there is the reader's own memory, and whatever becomes of the
  // reader, this process goes on.
  const std::string crafted = xls_reader_fixture("fuzz/regressions/tabular_file/freexl-heap-overread.xls");
  ASSERT_FALSE(crafted.empty());
  const auto overread = import_tabular_file("overread.xls", crafted);
  if (!overread) {
    EXPECT_TRUE(overread.error().message.starts_with(kXlsUnreadable)) << overread.error();
  }
  EXPECT_TRUE(import_tabular_file("good.xls", good));
}

TEST(TabularXlsReader, TheReaderEndsAtItsLimits) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an AddressSanitizer build runs the reader without an address-space limit";
#endif
  const std::string good = xls_reader_fixture("xlwt_cells.xls");
  // The reader claims 2 GiB before it reads: past its 1 GiB of address
  // space the claim fails and the reader ends.
  {
    XlsReaderFault fault("allocate");
    const auto read = import_tabular_file("big.xls", good);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().message.starts_with(kXlsUnreadable)) << read.error();
  }
  // The same claim succeeds under a limit of 3 GiB, and the reader reads.
  {
    XlsReaderFault fault("allocate");
    XlsReader roomy;
    roomy.address_space_bytes = std::uint64_t(3) << 30;
    const auto read = detail::read_xls_workbook(good, roomy);
    if (!read) GTEST_SKIP() << "this machine cannot give the reader 2 GiB: " << read.error();
    EXPECT_EQ(read->front().name, "Cells");
  }
}

TEST(TabularXlsReader, EveryWayTheReaderFailsGivesItsText) {
  const std::string good = xls_reader_fixture("xlwt_cells.xls");
  XlsReader one_second;
  one_second.cpu_seconds = 1;
  XlsReader no_cpu_limit_short_deadline;
  no_cpu_limit_short_deadline.cpu_seconds = 0;
  no_cpu_limit_short_deadline.deadline = std::chrono::milliseconds(300);
  XlsReader missing;
  missing.program = "/nonexistent/doskel-xls-reader";
  struct Case {
    const char* what;
    const char* fault;
    XlsReader reader;
    std::string error;
  };
  const Case cases[] = {
      {"spinning past its processor time", "spin", one_second,
       "The Excel file could not be read: it stopped its reader, which may mean it is damaged or crafted"},
      {"waiting past the deadline", "spin", no_cpu_limit_short_deadline,
       "The Excel file could not be read: reading it took too long"},
      {"answering garbage",
       "garbage",
       {},
       "The Excel file could not be read: its reader's answer is damaged"},
      {"not there", nullptr, missing,
       "The Excel file could not be read: its reader could not start (No such file or directory)"},
  };
  for (const auto& c : cases) {
    std::optional<XlsReaderFault> fault;
    if (c.fault) fault.emplace(c.fault);
    const auto read = detail::read_xls_workbook(good, c.reader);
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error().message, c.error) << c.what;
  }
}

TEST(TabularXlsReader, TheAnswerIsReadStrictly) {
  const std::vector<TabularTable> tables = {
      {"One", {{{std::string("a")}, {}, {std::int64_t(-7)}}, {{2.5}, {std::string("Café")}}}, true},
      {"", {}, true},
  };
  const std::string answer = detail::xls_answer_frames(tables);
  const auto back = detail::tables_of_xls_answer(answer);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].name, "One");
  EXPECT_EQ((*back)[0].rows, tables[0].rows);
  EXPECT_TRUE((*back)[0].typed_cells);
  EXPECT_TRUE((*back)[1].rows.empty());

  // The reader's own errors come back with their kind.
  const auto refused = detail::tables_of_xls_answer(
      detail::xls_answer_frames(fail(Error("The Excel file is too large to read.", ErrorKind::Refused))));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error("The Excel file is too large to read.", ErrorKind::Refused));
  const auto failed = detail::tables_of_xls_answer(
      detail::xls_answer_frames(fail("The Excel file could not be read: the compound file is damaged")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), Error("The Excel file could not be read: the compound file is damaged"));

  // Every answer cut short is damaged.
  for (std::size_t size = 0; size < answer.size(); ++size)
    EXPECT_FALSE(detail::tables_of_xls_answer(answer.substr(0, size))) << "cut at " << size;

  const auto u32 = [](std::uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(char((value >> (8 * i)) & 0xFF));
    return out;
  };
  const std::string sheet = "DXLSS" + u32(1) + "S";
  const std::string damaged[] = {
      answer + "Z",
      "DXLT" + answer.substr(4),
      "DXLSR" + u32(1) + "eZ",                                 // a row before any sheet
      sheet + "R" + u32(1) + "x" + "Z",                        // no such cell
      sheet + "R" + u32(1) + "t" + u32(2) + " \t" + "Z",       // a blank text
      sheet + "R" + u32(1) + "t" + u32(2) + "\xC3\x28" + "Z",  // not UTF-8
      sheet + "R" + u32(1) + "t" + u32(0xFFFFFFFF) + "Z",      // longer than the answer
      sheet + "R" + u32(1) + "t" + u32((1 << 20) + 1) + std::string((1 << 20) + 1, 'a') + "Z",
      sheet + "R" + u32(70000) + std::string(70000, 'e') + "Z",  // wider than a sheet can be
      "DXLSS" + u32(5000) + std::string(5000, 'n') + "Z",        // a name past its bound
      sheet + "F" + std::string(1, '\0') + u32(1) + "x",         // an error after a sheet
      "DXLSF" + std::string(1, '\x07') + u32(1) + "x",           // no such error kind
      "DXLSF" + std::string(1, '\0') + u32(0),                   // an error without a text
  };
  for (const auto& bytes : damaged) {
    const auto read = detail::tables_of_xls_answer(bytes);
    ASSERT_FALSE(read) << bytes.substr(0, 40);
    EXPECT_EQ(read.error().message, "The Excel file could not be read: its reader's answer is damaged")
        << bytes.substr(0, 40);
  }

  // Rows of only empty cells are dropped, and the cells over all sheets
  // keep their bound.
  const auto empty_row = detail::tables_of_xls_answer(sheet + "R" + u32(2) + "ee" + "Z");
  ASSERT_TRUE(empty_row);
  EXPECT_TRUE(empty_row->front().rows.empty());
  std::string many = sheet;
  std::string row = "R" + u32(256);
  for (int i = 0; i < 256; ++i) row += "i" + u32(1) + u32(0);
  for (std::uint64_t cells = 0; cells <= detail::kMaxCells; cells += 256) many += row;
  const auto too_many = detail::tables_of_xls_answer(many + "Z");
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), Error("The Excel file is too large to read.", ErrorKind::Refused));
}

}  // namespace
}  // namespace doskel::tabular
