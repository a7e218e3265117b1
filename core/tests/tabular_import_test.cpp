#include "core/tabular/tabular_import.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>
#include <vector>

#include "core/tabular/tabular_names.hpp"
#include "source_tree.hpp"
#include "temp_dir.hpp"

namespace doskel::tabular {

void PrintTo(const TabularCell& cell, std::ostream* out) {
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          *out << "empty";
        else if constexpr (std::is_same_v<T, std::int64_t>)
          *out << "integer " << value;
        else if constexpr (std::is_same_v<T, double>)
          *out << "real " << value;
        else
          *out << "text \"" << value << "\"";
      },
      cell.value);
}

namespace {

using Row = std::vector<TabularCell>;
using Rows = std::vector<Row>;
using Parts = std::vector<std::pair<std::string, std::string>>;

TabularCell text(std::string value) { return {std::move(value)}; }
TabularCell integer(std::int64_t value) { return {value}; }
TabularCell real(double value) { return {value}; }
const TabularCell empty{};

constexpr const char* kOnlySpreadsheets = "Only CSV and Excel files can become a database.";
constexpr const char* kTooLarge = "The Excel file is too large to read.";

std::string fixture(const std::string& name) {
  std::ifstream in(doskel::testing::source_dir() + "/core/tests/data/tabular/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A ZIP package holding `parts`, written by libzip as office programs do.
std::string xlsx_package_of(const Parts& parts) {
  doskel::testing::TempDir dir;
  const auto path = (dir / "book.xlsx").string();
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& [name, body] : parts)
    zip_file_add(archive, name.c_str(), zip_source_buffer(archive, body.data(), body.size(), 0),
                 ZIP_FL_ENC_UTF_8);
  zip_close(archive);
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The smallest workbook package: the named sheets, in order, with the given
// sheet XML bodies (inside <sheetData>), and optional styles.
Parts workbook_parts(const std::vector<std::pair<std::string, std::string>>& sheets, std::string styles = "",
                     bool date1904 = false) {
  std::string workbook =
      "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
  if (date1904) workbook += "<workbookPr date1904=\"1\"/>";
  workbook += "<sheets>";
  std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  Parts parts;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    workbook += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/sheet" +
            n + ".xml\"/>";
    parts.emplace_back(
        "xl/worksheets/sheet" + n + ".xml",
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
            sheets[i].second + "</sheetData></worksheet>");
  }
  if (!styles.empty()) {
    rels +=
        "<Relationship Id=\"rIdS\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
        "Target=\"styles.xml\"/>";
    parts.emplace_back("xl/styles.xml", std::move(styles));
  }
  parts.emplace_back("xl/workbook.xml", workbook + "</sheets></workbook>");
  parts.emplace_back("xl/_rels/workbook.xml.rels", rels + "</Relationships>");
  return parts;
}

Result<std::vector<TabularTable>> import(std::string_view name, std::string_view bytes) {
  return import_tabular_file(name, bytes);
}

// The rows of the only table, or none with the failure shown.
Rows csv_rows(std::string_view bytes) {
  auto tables = import("data.csv", bytes);
  if (!tables) {
    ADD_FAILURE() << tables.error().message;
    return {};
  }
  EXPECT_EQ(tables->size(), 1u);
  EXPECT_FALSE(tables->front().typed_cells);
  return tables->front().rows;
}

// The cell beside the label `what` in the first column, from any table.
std::optional<TabularCell> labelled(const std::vector<TabularTable>& tables, const std::string& what) {
  for (const auto& table : tables)
    for (const auto& row : table.rows)
      if (row.size() == 2 && row[0] == text(what)) return row[1];
  return std::nullopt;
}

TEST(TabularNames, ExtensionsSpreadsheetFilesAndTableNames) {
  struct Case {
    const char* name;
    const char* extension;
    bool spreadsheet;
    const char* table;
  };
  const Case cases[] = {
      {"Sales.CSV", "csv", true, "Sales"},
      {"in/sales.2024.csv", "csv", true, "sales.2024"},
      {"a\\b\\c.csv", "csv", true, "c"},
      {"book.XlSm", "xlsm", true, "book"},
      {"old.xls", "xls", true, "old"},
      {"report.xlsb", "xlsb", false, "report"},
      {"data.ods", "ods", false, "data"},
      {"list.tsv", "tsv", false, "list"},
      {".csv", "", false, ".csv"},
      {"dir.v2/file", "", false, "file"},
      {"notes", "", false, "notes"},
      {"a.", "", false, "a"},
      {"..", "", false, ".."},
      {"folder/", "", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tabular_extension(c.name), c.extension) << c.name;
    EXPECT_EQ(is_spreadsheet_file(c.name), c.spreadsheet) << c.name;
    EXPECT_EQ(table_name_from_file(c.name), c.table) << c.name;
  }
}

TEST(TabularImport, RefusesNamesThatAreNoSpreadsheetWhateverTheBytes) {
  const std::string workbook = fixture("openpyxl_cells.xlsx");
  for (const char* name : {"report.xlsb", "data.ods", ".csv", "dir.v2/file", "x.txt"}) {
    const auto read = import(name, workbook);
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error().message, kOnlySpreadsheets) << name;
  }
  const auto upper = import("Sales.CSV", "a,b\n1,2\n");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->front().name, "Sales");
  EXPECT_EQ(upper->front().rows, (Rows{{text("a"), text("b")}, {text("1"), text("2")}}));
}

TEST(TabularCsv, TheFirstLineChoosesTheDelimiter) {
  const struct {
    const char* csv;
    Rows rows;
  } cases[] = {
      {"a;b;c,d\n", {{text("a"), text("b"), text("c,d")}}},
      {"a,b;c\n", {{text("a,b"), text("c")}}},
      {"a\tb\tc,d|e\n", {{text("a"), text("b"), text("c,d|e")}}},
      {"name\nx,y\n", {{text("name")}, {text("x,y")}}},
      {"a|b,c;d\tx\n", {{text("a"), text("b,c;d\tx")}}},  // one of each: the last, the bar
      {"\"x;y\";z,w\n", {{text("x;y"), text("z,w")}}},    // quoted semicolons count
  };
  for (const auto& c : cases) EXPECT_EQ(csv_rows(c.csv), c.rows) << c.csv;
}

TEST(TabularCsv, DecodingFieldsAndRows) {
  const struct {
    std::string csv;
    Rows rows;
  } cases[] = {
      {"\xEF\xBB\xBFid,name\n1,x\n", {{text("id"), text("name")}, {text("1"), text("x")}}},
      {"Caf\xE9,x\n", {{text("Café"), text("x")}}},
      {"Caf\xC3\xA9,\xC2\xA0\n", {{text("Café"), empty}}},
      {"1,,3\n", {{text("1"), empty, text("3")}}},
      {"a,b\n,,,\n   \n\n\r\nc\n", {{text("a"), text("b")}, {text("c")}}},
      {"a,b\n\"line\none\",2\n", {{text("a"), text("b")}, {text("line\none"), text("2")}}},
      {"a,b\n 42 ,\t7\t\n", {{text("a"), text("b")}, {text(" 42 "), text("\t7\t")}}},
      {"a,\"say \"\"hi\"\"\",b\"c\r\nlast", {{text("a"), text("say \"hi\""), text("b\"c")}, {text("last")}}},
      {"a,b,c\n1\n1,2,3,4\n",
       {{text("a"), text("b"), text("c")}, {text("1")}, {text("1"), text("2"), text("3"), text("4")}}},
      {"", {}},
      {"\xEF\xBB\xBF", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_rows(c.csv), c.rows) << c.csv;
  const auto named = import("in/sales.2024.csv", "");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->front().name, "sales.2024");
  EXPECT_TRUE(named->front().rows.empty());
}

TEST(TabularCsv, AFileOverTheCapIsRefused) {
  std::string huge(200'000'001, 'a');
  const auto read = import("big.csv", huge);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "The CSV file is too large to read.");
}

// The same cells read from an xlsx written by openpyxl, one written by
// xlsxwriter and an xls written by xlwt.
TEST(TabularWorkbook, CellsReadTheSameFromEveryFormat) {
  const std::pair<const char*, TabularCell> expected[] = {
      {"integer", integer(3)},
      {"real", real(2.5)},
      {"large", real(1e16)},
      {"true", integer(1)},
      {"false", integer(0)},
      {"error", empty},
      {"blank", empty},
      {"spaced", text(" a ")},
      {"accented", text("Café")},
      {"whole", integer(42)},
      {"d45322", text("2024-01-31")},
      {"dt45322.5", text("2024-01-31 12:00:00")},
      {"builtin14", text("2024-01-31")},
      {"d1", text("1900-01-01")},
      {"d59", text("1900-02-28")},
      {"d60", text("1900-02-28")},
      {"d61", text("1900-03-01")},
      {"time", text("1899-12-31 12:00:00")},
  };
  for (const char* file : {"openpyxl_cells.xlsx", "xlsxwriter_shared.xlsx", "xlwt_cells.xls"}) {
    const auto tables = import(file, fixture(file));
    ASSERT_TRUE(tables) << file << ": " << tables.error().message;
    for (const auto& [what, cell] : expected) EXPECT_EQ(labelled(*tables, what), cell) << file << " " << what;
    for (const auto& table : *tables) EXPECT_TRUE(table.typed_cells) << file;
  }
  for (const char* file : {"openpyxl_cells.xlsx", "xlsxwriter_shared.xlsx"}) {
    const auto tables = import(file, fixture(file));
    ASSERT_TRUE(tables);
    EXPECT_EQ(labelled(*tables, "duration"), real(1.5)) << file;
  }
  const auto cached = import("f.xlsx", fixture("xlsxwriter_shared.xlsx"));
  ASSERT_TRUE(cached);
  EXPECT_EQ(labelled(*cached, "formula number"), integer(3));
  EXPECT_EQ(labelled(*cached, "formula text"), text("abc"));
  EXPECT_EQ(labelled(*cached, "formula true"), integer(1));
  const auto mac = import("mac.xlsx", fixture("openpyxl_1904.xlsx"));
  ASSERT_TRUE(mac);
  EXPECT_EQ(labelled(*mac, "zero"), text("1904-01-01"));
  // FreeXL writes no serial below 1: the 1904 system shows in a leap day
  // that the 1900 system puts on 1900-02-28.
  const auto old_mac = import("mac.xls", fixture("xlwt_1904.xls"));
  ASSERT_TRUE(old_mac);
  EXPECT_EQ(labelled(*old_mac, "leap"), text("1904-02-29"));
}

TEST(TabularWorkbook, EachFixtureGivesTheCellsItsWriterRecorded) {
  for (const char* file : {"openpyxl_cells.xlsx", "openpyxl_1904.xlsx", "xlsxwriter_shared.xlsx",
                           "xlwt_cells.xls", "xlwt_1904.xls"}) {
    const auto expected = nlohmann::json::parse(fixture(std::string(file) + ".expected.json"))["tables"];
    const auto tables = import(file, fixture(file));
    ASSERT_TRUE(tables) << file << ": " << tables.error().message;
    ASSERT_EQ(tables->size(), expected.size()) << file;
    for (std::size_t t = 0; t < expected.size(); ++t) {
      const auto& table = (*tables)[t];
      EXPECT_EQ(table.name, expected[t]["name"]) << file;
      Rows rows;
      for (const auto& row : expected[t]["rows"]) {
        Row cells;
        for (const auto& cell : row)
          cells.push_back(cell.is_null()             ? empty
                          : cell.is_number_integer() ? integer(cell.get<std::int64_t>())
                          : cell.is_number()         ? real(cell.get<double>())
                                                     : text(cell.get<std::string>()));
        rows.push_back(std::move(cells));
      }
      EXPECT_EQ(table.rows, rows) << file << " sheet " << table.name;
    }
  }
}

TEST(TabularWorkbook, SheetsAndFormatsAndFailures) {
  const auto three = import("three.xlsx", fixture("xlsxwriter_shared.xlsx"));
  ASSERT_TRUE(three);
  ASSERT_EQ(three->size(), 3u);
  EXPECT_EQ((*three)[0].name, "First");
  EXPECT_EQ((*three)[1].name, "Second");
  EXPECT_TRUE((*three)[1].rows.empty());
  EXPECT_EQ((*three)[2].name, "Third");

  // Told by content, not by name.
  const auto xlsx_as_xls = import("old.xls", fixture("openpyxl_cells.xlsx"));
  ASSERT_TRUE(xlsx_as_xls);
  EXPECT_EQ(xlsx_as_xls->front().name, "Cells");
  const auto xls_as_xlsx = import("new.xlsx", fixture("xlwt_cells.xls"));
  ASSERT_TRUE(xls_as_xlsx);
  EXPECT_EQ(xls_as_xlsx->front().name, "Cells");

  const auto good = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
  const struct {
    const char* what;
    std::string name, bytes, error;
  } failures[] = {
      {"CSV text", "x.xlsx", "a,b\n1,2\n", "The Excel file could not be read: Cannot detect file format"},
      {"an empty file", "x.xls", "", "The Excel file could not be read: Cannot detect file format"},
      {"a ZIP without a workbook", "x.xlsx", xlsx_package_of({{"word/document.xml", "<w/>"}}),
       "The Excel file could not be read: the package holds no workbook"},
      {"a damaged last sheet", "x.xlsx",
       xlsx_package_of(workbook_parts({{"One", good}, {"Two", good}, {"Last", "<row><c><v>1</v></row>"}})),
       "Sheet Last could not be read: its XML is damaged"},
      {"a missing sheet part", "x.xlsx",
       [&] {
         auto parts = workbook_parts({{"One", good}, {"Gone", good}});
         std::erase_if(parts, [](const auto& part) { return part.first == "xl/worksheets/sheet2.xml"; });
         return xlsx_package_of(parts);
       }(),
       "Sheet Gone could not be read: its part is missing"},
      {"a shared string not there", "x.xlsx",
       xlsx_package_of(workbook_parts({{"S", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>4</v></c></row>"}})),
       "Sheet S could not be read: a cell names a shared string that is not there"},
      {"a damaged compound file", "x.xls",
       std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\x07'),
       "The Excel file could not be read: "},
  };
  // The xls's workbook stream starts at its first sector, with a BOF
  // record of 16 bytes: claimed longer than any record may be.
  std::string long_record = fixture("xlwt_cells.xls");
  ASSERT_EQ(long_record.substr(512, 4), std::string("\x09\x08\x10\x00", 4));
  long_record[514] = long_record[515] = '\xFF';
  const auto refused = import("long.xls", long_record);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The Excel file could not be read: the workbook stream is damaged");

  for (const auto& c : failures) {
    const auto read = import(c.name, c.bytes);
    ASSERT_FALSE(read) << c.what;
    EXPECT_TRUE(read.error().message.starts_with(c.error)) << c.what << ": " << read.error().message;
  }
}

// Cells that the fixtures' writers do not make: references left out, a
// later cell in place of an earlier one, the used range's width, dates
// beyond the calendar and the format codes that make dates and durations.
TEST(TabularWorkbook, RangesFormatsAndDatesOfCraftedSheets) {
  const std::string styles =
      "<styleSheet><numFmts count=\"3\"><numFmt numFmtId=\"164\" formatCode=\"[h]:mm\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"&quot;day&quot; 0\"/>"
      "<numFmt numFmtId=\"166\" formatCode=\"[$-409]d\\-mmm\\-yy;@\"/></numFmts>"
      "<cellStyleXfs count=\"1\"><xf numFmtId=\"14\"/></cellStyleXfs>"
      "<cellXfs count=\"5\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/>"
      "<xf numFmtId=\"166\"/><xf numFmtId=\"22\"/></cellXfs></styleSheet>";
  const std::string sheet =
      "<row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><r><t>in</t></r><r><t xml:space=\"preserve\">line "
      "</t></r>"
      "<rPh><t>reading</t></rPh></is></c><c><v>7</v></c><c r=\"D2\" s=\"1\"><v>2</v></c></row>"
      "<row><c r=\"C3\"><v>5</v></c><c r=\"C3\" s=\"2\"><v>6</v></c><c r=\"E3\" s=\"9\"><v>1.25</v></c></row>"
      "<row r=\"4\"><c r=\"B4\" t=\"e\"><v>#N/A</v></c><c r=\"C4\" s=\"3\"/><c r=\"D4\"><v/></c></row>"
      "<row r=\"5\"><c r=\"B5\" s=\"3\"><v>10000000</v></c><c r=\"C5\" s=\"4\"><v>-1</v></c>"
      "<c r=\"D5\" t=\"d\"><v>2024-01-31T10:00:00</v></c><c r=\"E5\" t=\"str\"><v> </v></c></row>";
  const auto read = import("crafted.xlsx", xlsx_package_of(workbook_parts({{"Crafted", sheet}}, styles)));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->front().rows,
            (Rows{{text("inline "), integer(7), real(2), empty},
                  {empty, integer(6), empty, real(1.25)},
                  {real(10000000), text("1899-12-30"), text("2024-01-31T10:00:00"), empty}}));
}

// Rows and cells written out of order still come out in sheet order, and of
// two cells at one place the later one still wins.
TEST(TabularWorkbook, CellsWrittenOutOfOrderAreSorted) {
  const std::string sheet =
      "<row r=\"3\"><c r=\"C3\"><v>9</v></c><c r=\"A3\"><v>7</v></c></row>"
      "<row r=\"1\"><c r=\"B1\"><v>2</v></c><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>3</v></c></row>";
  const auto read = import("unordered.xlsx", xlsx_package_of(workbook_parts({{"Unordered", sheet}})));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->front().rows, (Rows{{integer(1), integer(3), empty}, {integer(7), empty, integer(9)}}));
}

TEST(TabularWorkbook, PackagesPastTheCapsAreRefused) {
  // 306 rows holding a cell in column A and one in column XFD are 306 rows
  // of 16,384 cells: past 5,000,000.
  std::string wide;
  for (int r = 1; r <= 306; ++r) {
    const auto n = std::to_string(r);
    wide += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>1</v></c><c r=\"XFD" + n + "\"><v>2</v></c></row>";
  }
  Parts many{{"xl/workbook.xml", "<workbook/>"}};
  for (int i = 0; i < 10'001; ++i) many.emplace_back("x/" + std::to_string(i), "");
  const std::string cases[] = {
      xlsx_package_of(workbook_parts({{"Wide", wide}})),
      xlsx_package_of(many),
  };
  for (const auto& bytes : cases) {
    const auto read = import("big.xlsx", bytes);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, kTooLarge);
  }
  // 305 such rows stay within it.
  const auto fits =
      import("fits.xlsx", xlsx_package_of(workbook_parts({{"Wide", wide.substr(0, wide.rfind("<row"))}})));
  ASSERT_TRUE(fits) << fits.error().message;
  EXPECT_EQ(fits->front().rows.size(), 305u);
}

// A line of /proc/self/status in bytes ("VmHWM", "VmRSS").
std::uint64_t tabular_status_bytes(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(name + ":")) return std::stoull(line.substr(name.size() + 1)) * 1024;
  return 0;
}

// Sets the uncompressed size of every record of `entry`, in the local
// header and the central directory, to `size`.
void claim_size(std::string& archive, const std::string& entry, std::uint32_t size) {
  const auto put = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) archive[at + i] = char((size >> (8 * i)) & 0xFF);
  };
  for (std::size_t at = 0; (at = archive.find(entry, at)) != std::string::npos; at += entry.size()) {
    if (at >= 30 && archive.compare(at - 30, 4, "PK\x03\x04") == 0) put(at - 30 + 22);
    if (at >= 46 && archive.compare(at - 46, 4, "PK\x01\x02") == 0) put(at - 46 + 24);
  }
}

TEST(TabularWorkbook, ABombOfAWorkbookIsRefusedInLittleMemory) {
  std::string bomb, liar;
  {
    std::string rows;
    const std::string row = "<row><c><v>1</v></c><c><v>2</v></c><c><v>3</v></c></row>";
    rows.reserve(260'000'000);
    while (rows.size() < 250'000'000) rows += row;
    bomb = xlsx_package_of(workbook_parts({{"Bomb", rows}}));
  }
  ASSERT_LT(bomb.size(), 1'500'000u);
  liar = bomb;
  claim_size(liar, "xl/worksheets/sheet1.xml", 4096);
  ASSERT_NE(liar, bomb);

  // An xls of a few kilobytes whose sheets declare 67 million cells, for
  // each of which FreeXL would set room aside.
  const std::string wide_xls = fixture("xlwt_wide.xls");
  ASSERT_LT(wide_xls.size(), 10'000u);

  const std::string* const inputs[] = {&bomb, &liar, &wide_xls};
  for (const auto* bytes : inputs) {
    std::ofstream("/proc/self/clear_refs") << "5";
    [[maybe_unused]] const std::uint64_t before = tabular_status_bytes("VmRSS");
    const auto read = import(bytes == &wide_xls ? "wide.xls" : "bomb.xlsx", *bytes);
    [[maybe_unused]] const std::uint64_t peak = tabular_status_bytes("VmHWM");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, kTooLarge) << (bytes == &liar   ? "lying headers"
                                                   : bytes == &bomb ? "true headers"
                                                                    : "xls");
#if !defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps freed blocks and adds shadow memory: there
    // the peak says nothing of what reading keeps.
    EXPECT_LT(peak - before, 300'000'000u) << "peak " << peak << ", before " << before;
#endif
  }
}

}  // namespace
}  // namespace doskel::tabular
