// Office Open XML workbooks (xlsx, xlsm) read from their ZIP package: the
// sheets in workbook order, shared and inline strings, cached formula
// values, the 1904 date system and the number formats that make a number a
// date, a time or a duration.
#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/text/ascii.hpp"
#include "base/try.hpp"
#include "core/archive/zip_reader.hpp"
#include "core/documents/xml_events.hpp"
#include "core/tabular/tabular_read.hpp"

namespace doskel::tabular::detail {
namespace {

using documents::local_name;
using documents::XmlAttributes;

Error too_large() { return Error(kWorkbookTooLarge, ErrorKind::Refused); }

// Prefixes are ignored and the first match wins. A missing attribute and an empty one look the
// same to the caller.
std::string_view xml_attribute(const XmlAttributes& attributes, std::string_view name) {
  for (const auto& [key, value] : attributes)
    if (local_name(key) == name) return value;
  return {};
}

// A part name inside the package, from a relationship's target: absolute
// targets start at the package root, others at the source part's folder.
// Lower case, as part names compare without case.
std::string resolve_part(std::string_view folder, std::string_view target) {
  // With folder "xl", the target "worksheets/Sheet1.xml" gives "xl/worksheets/sheet1.xml",
  // "../docs/A.xml" gives "docs/a.xml" and "/xl/styles.xml" ignores the folder.
  std::vector<std::string_view> parts;
  const auto push = [&](std::string_view path) {
    std::size_t start = 0;
    // The last piece ends at path.size(), which puts start one past it and ends the loop. An empty
    // path makes one turn with an empty piece, which is skipped.
    while (start <= path.size()) {
      const auto stop = std::min(path.find_first_of("/\\", start), path.size());
      const auto piece = path.substr(start, stop - start);
      start = stop + 1;
      if (piece.empty() || piece == ".") continue;
      if (piece == "..") {
        // A ".." at the root is dropped, so a name cannot climb out of the package.
        if (!parts.empty()) parts.pop_back();
      } else {
        parts.push_back(piece);
      }
    }
  };
  if (!target.starts_with('/') && !target.starts_with('\\')) push(folder);
  push(target);
  std::string name;
  for (const auto piece : parts) {
    if (!name.empty()) name += '/';
    name += piece;
  }
  return ascii_lower(name);
}

std::string_view part_folder(std::string_view part) {
  const auto slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : part.substr(0, slash);
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels". The empty name gives "_rels/.rels", which
// holds the relationships of the package itself.
std::string rels_of(std::string_view part) {
  const auto folder = part_folder(part);
  const auto file = part.substr(folder.empty() ? 0 : folder.size() + 1);
  return (folder.empty() ? std::string() : std::string(folder) + "/") + "_rels/" + std::string(file) +
         ".rels";
}

struct Relationship {
  std::string type;  // the last piece of the type URI: "worksheet", "styles"...
  std::string part;
};

// The opened ZIP, an index of its parts and one inflation budget for them together. The keys of
// names_ and the targets of relationships both go through resolve_part, which is why the two can
// be compared directly.
class Package {
 public:
  static Result<Package> open(std::string_view bytes) {
    auto zip = core::archive::ZipReader::open_memory(bytes);
    if (!zip) return fail("The Excel file could not be read: it is not a readable ZIP package.");
    Package package(std::move(*zip));
    const auto count = package.zip_.entry_count();
    if (count > kMaxPackageEntries) return fail(too_large());
    std::uint64_t declared = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      auto entry = package.zip_.entry(i);
      if (!entry) return fail("The Excel file could not be read: " + entry.error().message);
      // Capping each size at one past the limit keeps the sum from wrapping: a header that
      // declares nearly 2^64 bytes counts as kMaxFileBytes + 1 and is refused at the next check.
      declared += std::min<std::uint64_t>(entry->declared_size, kMaxFileBytes + 1);
      if (declared > kMaxFileBytes) return fail(too_large());
      // Of two entries whose names resolve alike, emplace keeps the first.
      if (!entry->directory)
        package.names_.emplace(resolve_part("", entry->name), Stored{i, entry->declared_size});
    }
    return package;
  }

  // The part's bytes, none when the package has no such part. Every part
  // read counts against what the whole package may inflate to, whatever
  // its header says. A part as large as it says is read into one buffer
  // of that size; past that, the rest comes in pieces joined at the end,
  // so a header that lies costs no regrown buffer of twice the size.
  Result<std::optional<std::string>> part(const std::string& name) {
    const auto found = names_.find(name);
    if (found == names_.end()) return std::optional<std::string>();
    auto data = zip_.open_entry(found->second.index);
    if (!data) return fail(std::move(data.error()));
    constexpr std::uint64_t kPiece = 16u << 20;
    std::vector<std::string> pieces;
    std::uint64_t total = 0;
    // The extra byte lets a read show that there is more than expected: with a budget of 1000
    // left, up to 1001 bytes are asked for, and receiving 1001 means too large.
    std::uint64_t want = std::min(found->second.declared_size, budget_) + 1;
    while (true) {
      auto piece = data->read(want);
      if (!piece) return fail(std::move(piece.error()));
      if (piece->empty()) break;
      total += piece->size();
      if (total > budget_) return fail(too_large());
      pieces.push_back(std::move(*piece));
      // As total is at most budget_ here, at least one byte is asked for. A request for none could
      // come back empty and pass for the end of the part.
      want = std::min(kPiece, budget_ + 1 - total);
    }
    // The check in the loop keeps total within budget_, so this cannot wrap. Reading the same part
    // twice is charged twice.
    budget_ -= total;
    if (pieces.size() == 1) return std::optional<std::string>(std::move(pieces.front()));
    std::string bytes;
    bytes.reserve(std::size_t(total));
    for (auto& piece : pieces) {
      bytes += piece;
      // The swap gives each piece's memory back as soon as it is copied; clear() could keep it,
      // and the part would then be held twice by the end.
      std::string().swap(piece);
    }
    return std::optional<std::string>(std::move(bytes));
  }

  // The relationships of a part by their ids, an empty list when it has none.
  Result<std::map<std::string, Relationship>> relationships(std::string_view source) {
    TRY(xml, part(rels_of(source)));
    std::map<std::string, Relationship> found;
    if (!xml) return found;
    documents::XmlHandlers handlers;
    // A Relationship is usually self-closed, but one with a separate end tag counts too, so both
    // events share the handler.
    handlers.empty = handlers.start = [&](std::string_view name, const XmlAttributes& attributes) {
      if (local_name(name) != "Relationship") return;
      const std::string_view type = xml_attribute(attributes, "Type");
      // The part of the type after its last slash is kept. Without a slash, rfind gives npos, npos
      // + 1 wraps to 0 and the whole type stays. A repeated id replaces the earlier one.
      found[std::string(xml_attribute(attributes, "Id"))] = {
          std::string(type.substr(type.rfind('/') + 1)),
          resolve_part(part_folder(source), xml_attribute(attributes, "Target"))};
    };
    // The message has no "The Excel file" opening, since read_xlsx_workbook puts it in front.
    if (!documents::walk_xml(*xml, handlers))
      return fail("the relationships of " + std::string(source) + " are damaged");
    return found;
  }

 private:
  explicit Package(core::archive::ZipReader zip) : zip_(std::move(zip)) {}
  core::archive::ZipReader zip_;
  struct Stored {
    std::uint64_t index = 0;
    std::uint64_t declared_size = 0;
  };
  std::map<std::string, Stored> names_;
  // What all later parts together may still inflate to; part() lowers it after each complete read.
  std::uint64_t budget_ = kMaxFileBytes;
};

struct SheetEntry {
  std::string name;
  std::string relationship;
};

struct WorkbookFacts {
  std::vector<SheetEntry> sheets;
  bool date1904 = false;
};

// Collects the sheets in the order they stand in the workbook part, which becomes the order of the
// tables. A sheet without a relationship id is still listed, with an empty one, and is reported
// when read_xlsx_workbook looks it up.
std::optional<WorkbookFacts> read_workbook_facts(std::string_view xml) {
  WorkbookFacts facts;
  documents::XmlHandlers handlers;
  handlers.empty = handlers.start = [&](std::string_view name, const XmlAttributes& attributes) {
    const auto local = local_name(name);
    if (local == "sheet") {
      // The relationship id is the only attribute "id" with a prefix.
      std::string relationship;
      for (const auto& [key, value] : attributes)
        if (key != "id" && local_name(key) == "id") relationship = value;
      facts.sheets.push_back({std::string(xml_attribute(attributes, "name")), std::move(relationship)});
    } else if (local == "workbookPr") {
      const auto flag = xml_attribute(attributes, "date1904");
      facts.date1904 = flag == "1" || ascii_lower(flag) == "true";
    }
  };
  if (!documents::walk_xml(xml, handlers)) return std::nullopt;
  return facts;
}

// The strings of <si> items (or the <is> of a cell): the text of the <t>
// elements, runs joined, phonetic readings left out.
class StringText {
 public:
  void start(std::string_view local) {
    if (local == "t" && phonetic_ == 0) in_text_ = true;
    // Depth is counted rather than flagged, so text stays out until the outermost phonetic element
    // closes.
    if (local == "rPh") ++phonetic_;
  }
  void end(std::string_view local) {
    if (local == "t") in_text_ = false;
    if (local == "rPh" && phonetic_ > 0) --phonetic_;
  }
  void text(std::string_view text) {
    if (in_text_) value_ += text;
  }
  // Hands over the text and resets the state, so one object serves many items. Callers also use it
  // just to drop what is left of an earlier item.
  std::string take() {
    in_text_ = false;
    phonetic_ = 0;
    return std::exchange(value_, {});
  }

 private:
  std::string value_;
  bool in_text_ = false;
  int phonetic_ = 0;
};

// A string's position in the result is the index by which cells name it, so each item must add
// exactly one entry, even when it has no text.
std::optional<std::vector<std::string>> read_shared_strings(std::string_view xml) {
  std::vector<std::string> strings;
  StringText item;
  bool inside = false;
  documents::XmlHandlers handlers;
  handlers.start = [&](std::string_view name, const XmlAttributes&) {
    const auto local = local_name(name);
    if (local == "si") {
      inside = true;
      item.take();
    } else if (inside) {
      item.start(local);
    }
  };
  handlers.empty = [&](std::string_view name, const XmlAttributes&) {
    // A self-closed item is handled here and not in the end handler. Skipping it would move every
    // later string down by one, and cells would show their neighbour's text.
    if (local_name(name) == "si") strings.emplace_back();
  };
  handlers.end = [&](std::string_view name) {
    const auto local = local_name(name);
    if (local == "si") {
      inside = false;
      strings.push_back(item.take());
    } else if (inside) {
      item.end(local);
    }
  };
  handlers.text = [&](std::string_view text) { item.text(text); };
  if (!documents::walk_xml(xml, handlers)) return std::nullopt;
  return strings;
}

// The whole text must be the number: "12" and "-3" pass, while an empty text, " 12", "+12", "12a"
// and values too large for int give none. Negative values get through, so callers check the range
// themselves.
std::optional<int> whole_number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// How each cell format (the index a cell's "s" names) shows a number.
std::optional<std::vector<NumberShape>> read_cell_formats(std::string_view xml) {
  // Filled as the number formats go by and looked up at each cell format, so it relies on the
  // formats being defined before cellXfs in the part.
  std::map<int, NumberShape> custom;
  std::vector<NumberShape> shapes;
  bool in_cell_formats = false;
  documents::XmlHandlers handlers;
  const auto element = [&](std::string_view name, const XmlAttributes& attributes, bool has_end) {
    const auto local = local_name(name);
    if (local == "numFmt") {
      if (const auto id = whole_number(xml_attribute(attributes, "numFmtId")))
        custom[*id] = format_code_shape(xml_attribute(attributes, "formatCode"));
    } else if (local == "cellXfs") {
      // Only formats inside cellXfs may be listed, as others would shift the indexes that cells
      // use. A self-closed cellXfs must not set the flag, because no end would clear it.
      in_cell_formats = has_end;
    } else if (local == "xf" && in_cell_formats) {
      const auto id = whole_number(xml_attribute(attributes, "numFmtId")).value_or(0);
      const auto own = custom.find(id);
      // A format defined in the workbook comes before the built-in one with the same id.
      shapes.push_back(own != custom.end() ? own->second : builtin_format_shape(id));
    }
  };
  handlers.start = [&](std::string_view name, const XmlAttributes& attributes) {
    element(name, attributes, true);
  };
  handlers.empty = [&](std::string_view name, const XmlAttributes& attributes) {
    element(name, attributes, false);
  };
  handlers.end = [&](std::string_view name) {
    if (local_name(name) == "cellXfs") in_cell_formats = false;
  };
  if (!documents::walk_xml(xml, handlers)) return std::nullopt;
  return shapes;
}

constexpr std::uint32_t kSheetRows = 1'048'576;
constexpr std::uint32_t kSheetColumns = 16'384;

// "B12" as zero-based row 11, column 1; none when it is no cell reference
// inside a sheet's bounds.
std::optional<std::pair<std::uint32_t, std::uint32_t>> cell_reference(std::string_view ref) {
  // Letters are digits in base 26 with A as 1: in "AB12", A gives 1 and B gives 1 * 26 + 2 = 28,
  // returned as column 27 with row 11.
  std::uint32_t column = 0;
  std::size_t i = 0;
  for (; i < ref.size() && ascii_upper(ref[i]) >= 'A' && ascii_upper(ref[i]) <= 'Z'; ++i) {
    column = column * 26 + std::uint32_t(ascii_upper(ref[i]) - 'A' + 1);
    // Checked at each letter, so a long run of letters cannot overflow the column. "XFD" is 16384
    // and passes; "XFE" does not.
    if (column > kSheetColumns) return std::nullopt;
  }
  std::uint32_t row = 0;
  const auto [end, error] = std::from_chars(ref.data() + i, ref.data() + ref.size(), row);
  // The tests for no letters and for row 0 also keep the subtractions below from wrapping.
  if (i == 0 || error != std::errc() || end != ref.data() + ref.size() || row == 0 || row > kSheetRows)
    return std::nullopt;
  return std::pair{row - 1, column - 1};
}

struct PlacedCell {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  TabularCell cell;
};

// Borrowed pointers to locals of read_xlsx_workbook, which must outlive every sheet read. The
// counter in cells is shared by the sheets, so its limit holds for the workbook.
struct SheetContext {
  const std::vector<std::string>* strings = nullptr;
  const std::vector<NumberShape>* shapes = nullptr;
  bool date1904 = false;
  std::uint64_t* cells = nullptr;
};

// One <c>: its reference, type, format and the text of its value.
struct CellBeingRead {
  std::string type;
  std::optional<int> format;
  std::string value;
  bool has_value = false;
  bool inline_string = false;
};

// Text types are settled first; a missing or unknown type falls through to the number path, where
// the cell's format picks the shape. A failure here has only the reason, and the caller adds the
// sheet's name.
Result<TabularCell> convert_cell(const CellBeingRead& read, const SheetContext& context) {
  const std::string_view type = read.type;
  if (read.inline_string || type == "inlineStr") return text_cell(read.value);
  if (type == "s") {
    const auto index = whole_number(read.value);
    if (!index || *index < 0 || std::size_t(*index) >= context.strings->size())
      return fail("a cell names a shared string that is not there");
    return text_cell((*context.strings)[std::size_t(*index)]);
  }
  if (type == "str" || type == "d") return text_cell(read.value);
  if (type == "b") return TabularCell{std::int64_t(read.value == "1" || ascii_lower(read.value) == "true")};
  // A cell that holds an error such as #DIV/0! becomes an empty cell.
  if (type == "e") return TabularCell{};
  const std::string_view digits = read.value;
  if (digits.empty()) return TabularCell{};
  double number = 0;
  // The number must fill the text: "1.5E3" gives 1500, while "12 kg" fails. from_chars ignores the
  // locale, so the decimal sign is a point everywhere.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size())
    return fail("a cell holds a number that is not one: " + read.value.substr(0, 40));
  NumberShape shape = NumberShape::Number;
  // A format index outside the list, or none at all, leaves a plain number, as happens for all
  // cells when the package has no styles.
  if (read.format && *read.format >= 0 && std::size_t(*read.format) < context.shapes->size())
    shape = (*context.shapes)[std::size_t(*read.format)];
  if (shape == NumberShape::Date) return date_cell(number, context.date1904);
  if (shape == NumberShape::Duration) return TabularCell{number};
  return number_cell(number);
}

// Works in two stages: the XML events place the cells that have a value, then these are laid out
// as rows of equal width. The text is taken by value so that it can be freed between the stages.
Result<TabularRows> read_sheet_rows(std::string xml, const SheetContext& context) {
  // Room for as many cells as the text can hold (each takes at least
  // "<c><v></v></c>"), set aside but not touched, so the list never moves.
  std::vector<PlacedCell> placed;
  placed.reserve(std::min<std::size_t>(xml.size() / 14 + 1, kMaxCells + 1));
  // Handlers cannot return an error, so the first one waits here. The walk goes on after it, but
  // no further cell is placed.
  std::optional<Error> fault;
  // Signed, with -1 for "nothing yet", so that the first row or cell without a reference lands at
  // 0.
  std::int64_t row = -1, column = -1;
  CellBeingRead cell;
  bool in_cell = false, in_value = false, in_inline = false;
  StringText inline_text;
  // Counts this sheet's valued cells during the walk, which bounds the list before the rows add to
  // the shared count.
  std::uint64_t valued = 0;

  documents::XmlHandlers handlers;
  const auto open_cell = [&](const XmlAttributes& attributes) {
    const auto ref = xml_attribute(attributes, "r");
    // A reference sets the position, even against the row element around it. A cell without one
    // goes to the right of the last: after C5 comes D5.
    if (const auto at = cell_reference(ref)) {
      row = at->first;
      column = at->second;
    } else if (ref.empty() && column + 1 < std::int64_t(kSheetColumns)) {
      ++column;
    } else if (!fault) {
      fault = Error("a cell reference is not valid: " + std::string(ref.substr(0, 20)));
    }
    cell.type.assign(xml_attribute(attributes, "t"));
    cell.format = whole_number(xml_attribute(attributes, "s"));
    cell.value.clear();
    cell.has_value = cell.inline_string = false;
  };
  const auto open_row = [&](const XmlAttributes& attributes) {
    // A missing or unusable row number means the row after the last one; after row 5 comes row 6.
    const auto number = whole_number(xml_attribute(attributes, "r"));
    if (number && *number >= 1 && std::uint32_t(*number) <= kSheetRows)
      row = *number - 1;
    else if (row + 1 < std::int64_t(kSheetRows))
      ++row;
    column = -1;
  };
  handlers.start = [&](std::string_view name, const XmlAttributes& attributes) {
    const auto local = local_name(name);
    if (local == "row") {
      open_row(attributes);
    } else if (local == "c") {
      open_cell(attributes);
      in_cell = true;
    } else if (in_cell && local == "v") {
      in_value = true;
    } else if (in_cell && local == "is") {
      in_inline = true;
      inline_text.take();
    } else if (in_inline) {
      inline_text.start(local);
    }
  };
  handlers.empty = [&](std::string_view name, const XmlAttributes& attributes) {
    const auto local = local_name(name);
    if (local == "row") open_row(attributes);
    if (local == "c") open_cell(attributes);  // no value: nothing is placed
    if (in_cell && local == "v") cell.has_value = true;
  };
  // Text is appended because one value may arrive in several pieces. A formula's own text belongs
  // to neither flag, so only its cached value is kept.
  handlers.text = [&](std::string_view text) {
    if (in_value) cell.value += text;
    if (in_inline) inline_text.text(text);
  };
  handlers.end = [&](std::string_view name) {
    const auto local = local_name(name);
    if (local == "v" && in_value) {
      in_value = false;
      cell.has_value = true;
    } else if (local == "is" && in_inline) {
      in_inline = false;
      cell.value = inline_text.take();
      cell.has_value = cell.inline_string = true;
    } else if (in_inline) {
      inline_text.end(local);
    } else if (local == "c" && in_cell) {
      in_cell = false;
      // A cell that carries only a format has no value and takes no place, so it cannot widen the
      // table.
      if (!cell.has_value || fault) return;
      if (++valued > kMaxCells) {
        fault = too_large();
        return;
      }
      auto converted = convert_cell(cell, context);
      if (!converted) {
        fault = std::move(converted.error());
        return;
      }
      placed.push_back({std::uint32_t(row), std::uint32_t(column), std::move(*converted)});
    }
  };
  const bool well_formed = documents::walk_xml(xml, handlers);
  // Comes before the check of the XML, so a refusal for size is not reported as damage.
  if (fault) return fail(std::move(*fault));
  if (!well_formed) return fail("its XML is damaged");
  // The placed cells own their values, so the sheet's text can go before the rows need their
  // memory.
  std::string().swap(xml);

  // Needed before the width is worked out: without cells, first_column would stay above
  // last_column and the subtraction would wrap.
  if (placed.empty()) return TabularRows();
  // Cells come in order from every writer; a later cell at the same place
  // wins, as it would in the sheet.
  // A stable sort sets aside a buffer as large as the cells, so it runs only
  // on the rare sheet written out of order.
  const auto before = [](const PlacedCell& a, const PlacedCell& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  };
  if (!std::is_sorted(placed.begin(), placed.end(), before))
    std::stable_sort(placed.begin(), placed.end(), before);
  std::uint32_t first_column = kSheetColumns, last_column = 0;
  for (const auto& one : placed) {
    first_column = std::min(first_column, one.column);
    last_column = std::max(last_column, one.column);
  }
  // For cells at B2, D2 and C5 the columns run from 1 to 3, so the width is 3 and B2 lands in slot
  // 0. Two rows result: the empty ones between are not kept.
  const std::size_t width = last_column - first_column + 1;
  SheetRows kept{{}, context.cells};
  std::size_t row_count = 1;
  // Counts the changes of row in the sorted list, starting from one for the first row.
  for (std::size_t i = 1; i < placed.size(); ++i) row_count += placed[i].row != placed[i - 1].row;
  kept.rows.reserve(row_count, row_count * width);
  for (std::size_t i = 0; i < placed.size();) {
    // Tested before the line is made, so a row that would pass the limit is not allocated first.
    if (*context.cells + width > kMaxCells) return fail(too_large());
    std::vector<TabularCell> line(width);
    const auto at_row = placed[i].row;
    // This loop also moves the outer one along. For two cells at one place, the later assignment
    // replaces the earlier.
    for (; i < placed.size() && placed[i].row == at_row; ++i)
      line[placed[i].column - first_column] = std::move(placed[i].cell);
    if (!kept.add(std::move(line))) return fail(too_large());
  }
  // A member is not moved on return by itself; without std::move the rows would be copied.
  return std::move(kept.rows);
}

Error workbook_unreadable(std::string_view why) {
  return Error("The Excel file could not be read: " + std::string(why));
}

}  // namespace

// Follows the package from its root relationships to the workbook, then to the strings and styles,
// then to the sheets. Strings and styles must be loaded before any sheet, as cells refer to them
// by index. One sheet that fails makes the whole read fail.
Result<std::vector<TabularTable>> read_xlsx_workbook(std::string_view bytes) {
  TRY(package, Package::open(bytes));
  // Refusals pass unchanged, as their message is complete; other errors get the common opening.
  const auto unreadable = [](Error error) {
    return error.kind == ErrorKind::Refused ? error : workbook_unreadable(error.message);
  };
  auto root = package.relationships("");
  if (!root) return fail(unreadable(std::move(root.error())));
  // Used when the root relationships name no workbook.
  std::string workbook_part = "xl/workbook.xml";
  for (const auto& [id, relationship] : *root)
    if (relationship.type == "officeDocument") workbook_part = relationship.part;
  auto workbook_xml = package.part(workbook_part);
  if (!workbook_xml) return fail(unreadable(std::move(workbook_xml.error())));
  if (!*workbook_xml) return fail(workbook_unreadable("the package holds no workbook"));
  const auto facts = read_workbook_facts(**workbook_xml);
  if (!facts) return fail(workbook_unreadable("the workbook's XML is damaged"));
  auto relationships = package.relationships(workbook_part);
  if (!relationships) return fail(unreadable(std::move(relationships.error())));

  std::vector<std::string> strings;
  std::vector<NumberShape> shapes;
  for (const auto& [id, relationship] : *relationships) {
    if (relationship.type != "sharedStrings" && relationship.type != "styles") continue;
    auto xml = package.part(relationship.part);
    if (!xml) return fail(unreadable(std::move(xml.error())));
    // A named part that is absent is no error here: the list stays empty, and only a cell that
    // refers to a shared string then fails.
    if (!*xml) continue;
    if (relationship.type == "sharedStrings") {
      auto read = read_shared_strings(**xml);
      if (!read) return fail(workbook_unreadable("the shared strings are damaged"));
      strings = std::move(*read);
    } else {
      auto read = read_cell_formats(**xml);
      if (!read) return fail(workbook_unreadable("the styles are damaged"));
      shapes = std::move(*read);
    }
  }

  std::uint64_t cells = 0;
  const SheetContext context{&strings, &shapes, facts->date1904, &cells};
  std::vector<TabularTable> tables;
  for (const auto& sheet : facts->sheets) {
    // Names the sheet in ordinary failures, but leaves a refusal as it is, since the limit
    // concerns the whole workbook.
    const auto sheet_failed = [&](Error error) {
      if (error.kind == ErrorKind::Refused) return error;
      return Error("Sheet " + sheet.name + " could not be read: " + error.message);
    };
    const auto relationship = relationships->find(sheet.relationship);
    if (relationship == relationships->end()) return fail(sheet_failed(Error("its part is not named")));
    auto xml = package.part(relationship->second.part);
    if (!xml) return fail(sheet_failed(std::move(xml.error())));
    if (!*xml) return fail(sheet_failed(Error("its part is missing")));
    auto rows = read_sheet_rows(std::move(**xml), context);
    if (!rows) return fail(sheet_failed(std::move(rows.error())));
    tables.push_back({sheet.name, std::move(*rows), true});
  }
  return tables;
}

}  // namespace doskel::tabular::detail
