// The line diff of two page versions: every old line is kept or removed and
// every new line kept or added, in order, and the counts agree with the
// lines.
#include "store/store/line_diff.hpp"
#include "support/fuzz_input.hpp"

namespace store = doskel::store;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [old_text, new_text] = doskel::fuzz::split_at(doskel::fuzz::as_text(data, size), '\0');
  const auto lines = store::diff_lines(old_text, new_text);
  const auto old_lines = store::split_lines(old_text);
  const auto new_lines = store::split_lines(new_text);
  std::size_t old_at = 0;
  std::size_t new_at = 0;
  std::int64_t added = 0;
  std::int64_t removed = 0;
  for (const auto& line : lines) {
    if (line.tag != '+') {
      FUZZ_CHECK(old_at < old_lines.size());
      FUZZ_CHECK(line.text == old_lines[old_at]);
      ++old_at;
    }
    if (line.tag != '-') {
      FUZZ_CHECK(new_at < new_lines.size());
      FUZZ_CHECK(line.text == new_lines[new_at]);
      ++new_at;
    }
    added += line.tag == '+';
    removed += line.tag == '-';
  }
  FUZZ_CHECK(old_at == old_lines.size());
  FUZZ_CHECK(new_at == new_lines.size());
  const auto counts = store::diff_counts(old_text, new_text);
  FUZZ_CHECK(counts.added == added);
  FUZZ_CHECK(counts.removed == removed);
  store::diff_view(std::string(old_text), std::string(new_text));
  return 0;
}
