// The xls reader's answer. A crafted file may have taken the reader over,
// so its answer is read as outside input: every length is checked before it
// is used and the tables are rebuilt under the same rules as in-process.
//
//   answer  = "DXLS" (failure / sheet* "Z")
//   failure = "F" kind:u8 length:u32 text        (kind 0 failed, 1 refused)
//   sheet   = "S" length:u32 name row*
//   row     = "R" count:u32 cell{count}
//   cell    = "e" | "i" int64 | "r" double | "t" length:u32 text
//
// Numbers are little-endian; texts are UTF-8.
#include <bit>
#include <cstring>

#include "base/text/utf8.hpp"
#include "core/tabular/tabular_read.hpp"

namespace doskel::tabular::detail {
namespace {

constexpr std::string_view kXlsAnswerMagic = "DXLS";

// Shifting fixes the order at lowest byte first on every machine: 258 is written as 02 01 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(char((value >> (8 * i)) & 0xFF));
}
void put_u64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(char((value >> (8 * i)) & 0xFF));
}
void put_text(std::string& out, std::string_view text) {
  put_u32(out, std::uint32_t(text.size()));
  out.append(text);
}

// A cursor over the answer. Position at_ stays at or below the size, so subtracting it to get what
// is left cannot wrap. A failed text() may already have moved past the length, so callers give up
// at the first none instead of trying another reading.
class XlsAnswerReader {
 public:
  explicit XlsAnswerReader(std::string_view bytes) : bytes_(bytes) {}
  bool done() const { return at_ == bytes_.size(); }
  std::optional<char> tag() {
    if (at_ >= bytes_.size()) return std::nullopt;
    return bytes_[at_++];
  }
  std::optional<std::uint64_t> number(int size) {
    if (bytes_.size() - at_ < std::size_t(size)) return std::nullopt;
    std::uint64_t value = 0;
    // Without the step through uint8_t a byte such as 0xFF could be sign-extended where char is
    // signed, and would set all the higher bits of the value.
    for (int i = 0; i < size; ++i) value |= std::uint64_t(std::uint8_t(bytes_[at_ + i])) << (8 * i);
    at_ += std::size_t(size);
    return value;
  }
  // A UTF-8 text of at most `limit` bytes.
  std::optional<std::string_view> text(std::size_t limit) {
    const auto size = number(4);
    // Both the limit and the bytes left are checked before substr, which would otherwise quietly
    // return a shorter text.
    if (!size || *size > limit || bytes_.size() - at_ < *size) return std::nullopt;
    const auto text = bytes_.substr(at_, *size);
    at_ += *size;
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

Error damaged_xls_answer() {
  return Error("The Excel file could not be read: its reader's answer is damaged");
}

}  // namespace

// The writing half of the pair with tables_of_xls_answer: a change to one needs the same in the
// other. One sheet "A" with a row holding the integer 5 becomes DXLS, S, 01 00 00 00, A, R, 01 00
// 00 00, i, 05 and seven zero bytes, Z.
std::string xls_answer_frames(const Result<std::vector<TabularTable>>& read) {
  std::string out(kXlsAnswerMagic);
  if (!read) {
    out.push_back('F');
    out.push_back(read.error().is(ErrorKind::Refused) ? 1 : 0);
    put_text(out, read.error().message);
    return out;
  }
  for (const auto& table : *read) {
    out.push_back('S');
    put_text(out, table.name);
    for (const auto& row : table.rows) {
      out.push_back('R');
      put_u32(out, std::uint32_t(row.size()));
      for (const auto& cell : row) {
        if (const auto* integer = std::get_if<std::int64_t>(&cell.value)) {
          out.push_back('i');
          put_u64(out, std::uint64_t(*integer));
        } else if (const auto* real = std::get_if<double>(&cell.value)) {
          out.push_back('r');
          // The bits travel, not decimal digits, so the value comes back exactly, negative zero
          // included.
          put_u64(out, std::bit_cast<std::uint64_t>(*real));
        } else if (const auto* text = std::get_if<std::string>(&cell.value)) {
          out.push_back('t');
          put_text(out, *text);
        } else {
          out.push_back('e');
        }
      }
    }
  }
  out.push_back('Z');
  return out;
}

Result<std::vector<TabularTable>> tables_of_xls_answer(std::string_view frames) {
  if (!frames.starts_with(kXlsAnswerMagic)) return fail(damaged_xls_answer());
  XlsAnswerReader in(frames.substr(kXlsAnswerMagic.size()));
  // One count for the whole answer: each sheet's SheetRows gets a pointer to it.
  std::uint64_t cells = 0;
  std::vector<TabularTable> tables;
  std::optional<SheetRows> rows;
  // Rows gather outside the table and move into the last one here. At a new sheet this must run
  // before push_back, or back() would be the new table.
  const auto close_sheet = [&] {
    if (rows) tables.back().rows = std::move(rows->rows);
    rows.reset();
  };
  for (;;) {
    const auto tag = in.tag();
    if (!tag) return fail(damaged_xls_answer());
    if (*tag == 'Z') {
      if (!in.done()) return fail(damaged_xls_answer());
      close_sheet();
      return tables;
    }
    if (*tag == 'F') {
      const auto kind = in.number(1);
      const auto text = in.text(2 * kMaxXlsAnswerName);
      // A failure must stand alone, with no sheet before it and nothing after it.
      if (!kind || *kind > 1 || !text || text->empty() || !tables.empty() || !in.done())
        return fail(damaged_xls_answer());
      return fail(Error(std::string(*text), *kind == 1 ? ErrorKind::Refused : ErrorKind::Failed));
    }
    if (*tag == 'S') {
      const auto name = in.text(kMaxXlsAnswerName);
      if (!name) return fail(damaged_xls_answer());
      close_sheet();
      tables.push_back({std::string(*name), {}, true});
      rows = SheetRows{{}, &cells};
      continue;
    }
    if (*tag != 'R' || !rows) return fail(damaged_xls_answer());
    const auto count = in.number(4);
    // Checked before reserve, so a damaged count near four billion sets aside no memory.
    if (!count || *count > kMaxXlsRowCells) return fail(damaged_xls_answer());
    std::vector<TabularCell> row;
    row.reserve(std::size_t(*count));
    for (std::uint64_t i = 0; i < *count; ++i) {
      const auto kind = in.tag();
      std::optional<std::uint64_t> value;
      // An optional without a value equals no letter, so an answer that ends inside a row falls
      // through to the last branch and counts as damaged, as does a number cut short.
      if (kind == 'e') {
        row.emplace_back();
      } else if ((kind == 'i' || kind == 'r') && (value = in.number(8))) {
        if (kind == 'i')
          row.push_back({std::int64_t(*value)});
        else
          row.push_back({std::bit_cast<double>(*value)});
      } else if (kind == 't') {
        const auto text = in.text(kMaxXlsAnswerText);
        if (!text || utf8_is_blank(*text)) return fail(damaged_xls_answer());
        row.push_back({std::string(*text)});
      } else {
        return fail(damaged_xls_answer());
      }
    }
    if (!rows->add(std::move(row))) return fail(Error(kWorkbookTooLarge, ErrorKind::Refused));
  }
}

}  // namespace doskel::tabular::detail
