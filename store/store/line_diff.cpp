#include "store/store/line_diff.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace doskel::store {

namespace {

// Above this many middle lines on either side the quadratic comparison is
// skipped and the middle is reported as removed, then added.
constexpr std::size_t kDetailLimit = 3000;

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    auto piece = text.substr(start, end - start);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    out.push_back(piece);
    start = end + 1;
  }
  return out;
}

namespace {

// Walks the diff of two texts, calling emit(tag, line text, old number, new
// number) for each line in order (a number of 0 stands for none), after
// telling sized(m, k, same) how many old and new lines lie between the
// common prefix and suffix, and how many lines those two hold together; the
// walk emits at most m + k + same lines.
template <class Emit, class Sized>
void walk_diff(std::string_view old_text, std::string_view new_text, Emit&& emit, Sized&& sized) {
  auto a = split_lines(old_text);
  auto b = split_lines(new_text);
  const std::size_t A = a.size(), B = b.size();

  std::size_t p = 0;
  while (p < std::min(A, B) && a[p] == b[p]) ++p;
  std::size_t s = 0;
  while (s < std::min(A, B) - p && a[A - 1 - s] == b[B - 1 - s]) ++s;

  for (std::size_t i = 0; i < p; ++i) emit(U' ', a[i], i + 1, i + 1);

  const std::size_t m = A - s - p, k = B - s - p;
  sized(m, k, p + s);
  std::uint64_t old_no = p, new_no = p;
  auto removed = [&](std::size_t i) { emit(U'-', a[p + i], ++old_no, 0); };
  auto added = [&](std::size_t j) { emit(U'+', b[p + j], 0, ++new_no); };

  if (m > kDetailLimit || k > kDetailLimit) {
    for (std::size_t i = 0; i < m; ++i) removed(i);
    for (std::size_t j = 0; j < k; ++j) added(j);
  } else if (m > 0 || k > 0) {
    // L[i][j]: the longest common subsequence of the old middle from i and
    // the new middle from j, kept in one flat table freed after the walk.
    const std::size_t w = k + 1;
    std::vector<std::uint32_t> L((m + 1) * w, 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return L[i * w + j]; };
    for (std::size_t i = m; i-- > 0;)
      for (std::size_t j = k; j-- > 0;)
        at(i, j) = a[p + i] == b[p + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    std::size_t i = 0, j = 0;
    while (i < m || j < k) {
      if (i < m && j < k && a[p + i] == b[p + j]) {
        ++old_no, ++new_no;
        emit(U' ', a[p + i], old_no, new_no);
        ++i, ++j;
      } else if (j == k) {
        removed(i++);
      } else if (i < m && at(i + 1, j) >= at(i, j + 1)) {
        removed(i++);
      } else {
        added(j++);
      }
    }
  }

  for (std::size_t t = 0; t < s; ++t) {
    ++old_no, ++new_no;
    emit(U' ', a[A - s + t], old_no, new_no);
  }
}

std::optional<std::uint64_t> number(std::uint64_t n) {
  return n == 0 ? std::nullopt : std::optional<std::uint64_t>(n);
}

}  // namespace

std::vector<Line> diff_lines(std::string_view old_text, std::string_view new_text) {
  std::vector<Line> out;
  walk_diff(
      old_text, new_text,
      [&](char32_t tag, std::string_view text, std::uint64_t o, std::uint64_t n) {
        out.push_back(Line{tag, std::string(text), number(o), number(n)});
      },
      [&](std::size_t m, std::size_t k, std::size_t same) { out.reserve(m + k + same); });
  return out;
}

DiffCounts diff_counts(std::string_view old_text, std::string_view new_text) {
  DiffCounts counts;
  walk_diff(
      old_text, new_text,
      [&](char32_t tag, std::string_view, std::uint64_t, std::uint64_t) {
        if (tag == U'+') ++counts.added;
        if (tag == U'-') ++counts.removed;
      },
      [](std::size_t, std::size_t, std::size_t) {});
  return counts;
}

ShownLines diff_view(std::string old_text, std::string new_text) {
  // One pass over the walk: the last three unchanged lines wait in case a
  // change follows, the three after a change are kept, and a kept line is
  // only its place in its text, so nothing is copied before the answer is
  // written.
  constexpr std::size_t kContext = 3;
  struct Walked {
    std::string_view text;
    std::uint64_t old_line, new_line;
  };
  ShownLines out(std::move(old_text), std::move(new_text));
  std::array<Walked, kContext> waiting{};
  std::size_t waiting_count = 0, waiting_first = 0;
  std::size_t dropped = 0, keep_after = 0;
  bool changed = false;
  auto marker = [&] {
    if (dropped == 0) return;
    out.push_back(Line{U'~',
                       std::to_string(dropped) + (dropped == 1 ? " unchanged line" : " unchanged lines"),
                       std::nullopt, std::nullopt});
    dropped = 0;
  };
  // Only added lines come from the new text; an unchanged line is the same
  // in both.
  auto keep = [&](char32_t tag, std::string_view text, std::uint64_t o, std::uint64_t n) {
    marker();
    out.push_from(tag == U'+' ? ShownLines::Side::new_text : ShownLines::Side::old_text, text, tag, number(o),
                  number(n));
  };
  // Every middle line may show, with the context and a marker on each side;
  // room for them at once, since on a large page with changes spread over
  // it the view is nearly as long as the page.
  const auto sized = [&](std::size_t m, std::size_t k, std::size_t) {
    if (m + k > 0) out.reserve(m + k + 2 * (kContext + 1));
  };
  const auto walked = [&](char32_t tag, std::string_view text, std::uint64_t o, std::uint64_t n) {
    if (tag != U' ') {
      changed = true;
      for (std::size_t q = 0; q < waiting_count; ++q) {
        const Walked& line = waiting[(waiting_first + q) % kContext];
        keep(U' ', line.text, line.old_line, line.new_line);
      }
      waiting_count = 0;
      keep(tag, text, o, n);
      keep_after = kContext;
    } else if (keep_after > 0) {
      --keep_after;
      keep(tag, text, o, n);
    } else if (waiting_count < kContext) {
      waiting[(waiting_first + waiting_count++) % kContext] = Walked{text, o, n};
    } else {
      ++dropped;
      waiting[waiting_first] = Walked{text, o, n};
      waiting_first = (waiting_first + 1) % kContext;
    }
  };
  walk_diff(out.old_text(), out.new_text(), walked, sized);
  if (!changed) return {};
  dropped += waiting_count;
  marker();
  return out;
}

}  // namespace doskel::store
