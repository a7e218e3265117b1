#include "store/store/line_diff.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>

namespace doskel::store {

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

// Lines compared as numbers: equal lines share one.
struct LineIds {
  std::vector<std::uint32_t> a, b;
  std::uint32_t count = 0;
};

LineIds number_lines(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  LineIds ids;
  std::unordered_map<std::string_view, std::uint32_t> seen;
  seen.reserve(a.size() + b.size());
  auto id_of = [&](std::string_view line) {
    return seen.try_emplace(line, static_cast<std::uint32_t>(seen.size())).first->second;
  };
  ids.a.reserve(a.size());
  ids.b.reserve(b.size());
  for (auto line : a) ids.a.push_back(id_of(line));
  for (auto line : b) ids.b.push_back(id_of(line));
  ids.count = static_cast<std::uint32_t>(seen.size());
  return ids;
}

// Marks which old lines are removed and which new lines added. Stretches
// between lines found once in each text, matched in order (the patience
// anchors), are compared by Myers' O(ND) search for the middle snake in
// linear space. A stretch whose edits run past a cost bound is split at the
// furthest point either search reached, as git's diff does: the diff stays
// valid and the time bounded, and only such a stretch may show more lines
// than changed.
class LineMarker {
 public:
  LineMarker(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, std::uint32_t ids)
      : a_(a), b_(b), removed_(a.size(), false), added_(b.size(), false), ids_(ids) {
    const std::size_t diagonals = a.size() + b.size() + 3;
    forward_.assign(diagonals, 0);
    backward_.assign(diagonals, 0);
    shift_ = static_cast<std::ptrdiff_t>(b.size()) + 1;
    std::size_t root = 1;
    while (root * root < diagonals) root <<= 1;
    max_cost_ = std::max<std::ptrdiff_t>(256, static_cast<std::ptrdiff_t>(root));
  }

  void run() { anchored(0, a_.size(), 0, b_.size()); }
  const std::vector<bool>& removed() const { return removed_; }
  const std::vector<bool>& added() const { return added_; }

 private:
  using Index = std::ptrdiff_t;

  void anchored(std::size_t lo1, std::size_t hi1, std::size_t lo2, std::size_t hi2) {
    while (lo1 < hi1 && lo2 < hi2 && a_[lo1] == b_[lo2]) ++lo1, ++lo2;
    while (lo1 < hi1 && lo2 < hi2 && a_[hi1 - 1] == b_[hi2 - 1]) --hi1, --hi2;
    if (lo1 == hi1 || lo2 == hi2) {
      compare(lo1, hi1, lo2, hi2);
      return;
    }
    // Lines found once on each side, in old order, with their new place.
    std::vector<std::uint32_t> in_a(ids_, 0), in_b(ids_, 0);
    std::vector<std::size_t> where_b(ids_, 0);
    for (std::size_t i = lo1; i < hi1; ++i) ++in_a[a_[i]];
    for (std::size_t j = lo2; j < hi2; ++j) {
      ++in_b[b_[j]];
      where_b[b_[j]] = j;
    }
    std::vector<std::pair<std::size_t, std::size_t>> unique;
    for (std::size_t i = lo1; i < hi1; ++i)
      if (in_a[a_[i]] == 1 && in_b[a_[i]] == 1) unique.emplace_back(i, where_b[a_[i]]);
    // The longest run of them in the same order on both sides.
    std::vector<std::size_t> tails, before(unique.size());
    for (std::size_t u = 0; u < unique.size(); ++u) {
      auto at = std::lower_bound(tails.begin(), tails.end(), unique[u].second,
                                 [&](std::size_t t, std::size_t j) { return unique[t].second < j; });
      before[u] = at == tails.begin() ? SIZE_MAX : *(at - 1);
      if (at == tails.end())
        tails.push_back(u);
      else
        *at = u;
    }
    std::vector<std::pair<std::size_t, std::size_t>> anchors;
    for (std::size_t u = tails.empty() ? SIZE_MAX : tails.back(); u != SIZE_MAX; u = before[u])
      anchors.push_back(unique[u]);
    std::reverse(anchors.begin(), anchors.end());
    for (const auto& [i, j] : anchors) {
      compare(lo1, i, lo2, j);
      lo1 = i + 1, lo2 = j + 1;
    }
    compare(lo1, hi1, lo2, hi2);
  }

  void compare(std::size_t lo1, std::size_t hi1, std::size_t lo2, std::size_t hi2) {
    for (;;) {
      while (lo1 < hi1 && lo2 < hi2 && a_[lo1] == b_[lo2]) ++lo1, ++lo2;
      while (lo1 < hi1 && lo2 < hi2 && a_[hi1 - 1] == b_[hi2 - 1]) --hi1, --hi2;
      if (lo1 == hi1) {
        for (std::size_t j = lo2; j < hi2; ++j) added_[j] = true;
        return;
      }
      if (lo2 == hi2) {
        for (std::size_t i = lo1; i < hi1; ++i) removed_[i] = true;
        return;
      }
      const auto [x, y] = split(static_cast<Index>(lo1), static_cast<Index>(hi1), static_cast<Index>(lo2),
                                static_cast<Index>(hi2));
      // Every split lies strictly inside; were one not to, the loop would
      // never end.
      if ((static_cast<std::size_t>(x) == lo1 && static_cast<std::size_t>(y) == lo2) ||
          (static_cast<std::size_t>(x) == hi1 && static_cast<std::size_t>(y) == hi2)) {
        for (std::size_t i = lo1; i < hi1; ++i) removed_[i] = true;
        for (std::size_t j = lo2; j < hi2; ++j) added_[j] = true;
        return;
      }
      // The smaller half recursively, the larger one in this loop.
      if (static_cast<std::size_t>(x) - lo1 + static_cast<std::size_t>(y) - lo2 <
          hi1 - static_cast<std::size_t>(x) + hi2 - static_cast<std::size_t>(y)) {
        compare(lo1, static_cast<std::size_t>(x), lo2, static_cast<std::size_t>(y));
        lo1 = static_cast<std::size_t>(x), lo2 = static_cast<std::size_t>(y);
      } else {
        compare(static_cast<std::size_t>(x), hi1, static_cast<std::size_t>(y), hi2);
        hi1 = static_cast<std::size_t>(x), hi2 = static_cast<std::size_t>(y);
      }
    }
  }

  Index& fwd(Index d) { return forward_[static_cast<std::size_t>(d + shift_)]; }
  Index& bwd(Index d) { return backward_[static_cast<std::size_t>(d + shift_)]; }

  // A point on a shortest edit path of a[off1, lim1) and b[off2, lim2),
  // both non-empty and differing at both ends; diagonal d holds x - y.
  std::pair<Index, Index> split(Index off1, Index lim1, Index off2, Index lim2) {
    const Index dmin = off1 - lim2, dmax = lim1 - off2;
    const Index fmid = off1 - off2, bmid = lim1 - lim2;
    const bool odd = ((fmid - bmid) & 1) != 0;
    Index fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
    fwd(fmid) = off1;
    bwd(bmid) = lim1;
    constexpr Index kNone = -1;
    const Index kFar = std::numeric_limits<Index>::max();
    for (Index cost = 1;; ++cost) {
      if (fmin > dmin)
        fwd(--fmin - 1) = kNone;
      else
        ++fmin;
      if (fmax < dmax)
        fwd(++fmax + 1) = kNone;
      else
        --fmax;
      for (Index d = fmax; d >= fmin; d -= 2) {
        Index x = fwd(d - 1) >= fwd(d + 1) ? fwd(d - 1) + 1 : fwd(d + 1);
        Index y = x - d;
        while (x < lim1 && y < lim2 && a_[static_cast<std::size_t>(x)] == b_[static_cast<std::size_t>(y)])
          ++x, ++y;
        fwd(d) = x;
        if (odd && bmin <= d && d <= bmax && bwd(d) <= x) return {x, y};
      }
      if (bmin > dmin)
        bwd(--bmin - 1) = kFar;
      else
        ++bmin;
      if (bmax < dmax)
        bwd(++bmax + 1) = kFar;
      else
        --bmax;
      for (Index d = bmax; d >= bmin; d -= 2) {
        Index x = bwd(d - 1) < bwd(d + 1) ? bwd(d - 1) : bwd(d + 1) - 1;
        Index y = x - d;
        while (x > off1 && y > off2 &&
               a_[static_cast<std::size_t>(x - 1)] == b_[static_cast<std::size_t>(y - 1)])
          --x, --y;
        bwd(d) = x;
        if (!odd && fmin <= d && d <= fmax && x <= fwd(d)) return {x, y};
      }
      if (cost < max_cost_) continue;
      // Too costly: the point either search carried furthest.
      Index fbest = -1, fbest_x = -1;
      for (Index d = fmax; d >= fmin; d -= 2) {
        Index x = std::min(fwd(d), lim1);
        Index y = x - d;
        if (lim2 < y) x = lim2 + d, y = lim2;
        if (fbest < x + y) fbest = x + y, fbest_x = x;
      }
      Index bbest = kFar, bbest_x = kFar;
      for (Index d = bmax; d >= bmin; d -= 2) {
        Index x = std::max(off1, bwd(d));
        Index y = x - d;
        if (y < off2) x = off2 + d, y = off2;
        if (x + y < bbest) bbest = x + y, bbest_x = x;
      }
      if ((lim1 + lim2) - bbest < fbest - (off1 + off2)) return {fbest_x, fbest - fbest_x};
      return {bbest_x, bbest - bbest_x};
    }
  }

  const std::vector<std::uint32_t>& a_;
  const std::vector<std::uint32_t>& b_;
  std::vector<bool> removed_, added_;
  std::uint32_t ids_;
  std::vector<Index> forward_, backward_;
  Index shift_ = 0;
  Index max_cost_ = 256;
};

}  // namespace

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

  if (m > 0 || k > 0) {
    const std::vector<std::string_view> old_middle(a.begin() + static_cast<std::ptrdiff_t>(p),
                                                   a.begin() + static_cast<std::ptrdiff_t>(p + m));
    const std::vector<std::string_view> new_middle(b.begin() + static_cast<std::ptrdiff_t>(p),
                                                   b.begin() + static_cast<std::ptrdiff_t>(p + k));
    const LineIds ids = number_lines(old_middle, new_middle);
    LineMarker marker(ids.a, ids.b, ids.count);
    marker.run();
    const auto& gone = marker.removed();
    const auto& fresh = marker.added();
    std::size_t i = 0, j = 0;
    while (i < m || j < k) {
      if (i < m && gone[i]) {
        removed(i++);
      } else if (j < k && fresh[j]) {
        added(j++);
      } else {
        ++old_no, ++new_no;
        emit(U' ', a[p + i], old_no, new_no);
        ++i, ++j;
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
