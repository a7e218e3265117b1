#include "core/privacy/known_value_automaton.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <stdexcept>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace doskel::core::privacy {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kEndsPattern = 0x8000'0000u;
constexpr std::uint32_t kRowMask = ~kEndsPattern;

// States with full rows: enough for the first levels of many values, few
// enough that their rows stay in a core's own cache.
constexpr std::uint32_t kDenseStates = 1024;
// A text this long is searched as kLanes slices in turn.
constexpr std::size_t kLanes = 4;
constexpr std::size_t kLanesFrom = 64 * 1024;
// How many states ahead a search deep in a value asks for memory.
constexpr std::uint32_t kAhead = 4;

unsigned char fold(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

// Room for half as much again, or for `room`, untouched until used: a
// store that gains values is rebuilt in the same memory instead of in fresh
// pages.
template <typename T>
void make_room(std::vector<T>& list, std::size_t size, std::size_t room = 0) {
  if (list.capacity() < size) {
    list.clear();
    list.reserve(std::max(size + size / 2, room));
  }
}

// Two tables may both hold a value (added again under another placeholder):
// the later pattern comes first, as within one table.
bool leftmost_longest_order(const AutomatonMatch& a, const AutomatonMatch& b) {
  if (a.begin != b.begin) return a.begin < b.begin;
  return a.end != b.end ? a.end > b.end : a.pattern > b.pattern;
}

// The added table is rebuilt whole at every addition: past this share of
// the first table's bytes, rebuilding both as one costs less over time.
constexpr std::size_t kAddedShare = 8;

}  // namespace

void KnownValueAutomaton::rebuild(const std::vector<std::string>& patterns) {
  first_.build(patterns, 0);
  added_.build(patterns, patterns.size());
  first_count_ = patterns_ = patterns.size();
}

void KnownValueAutomaton::add(const std::vector<std::string>& patterns) {
  if (patterns.size() == patterns_) return;
  if (patterns.size() < patterns_) return rebuild(patterns);
  std::size_t added_bytes = 0;
  for (std::size_t i = first_count_; i < patterns.size(); ++i) added_bytes += patterns[i].size();
  if (added_bytes * kAddedShare > first_.bytes()) return rebuild(patterns);
  // Room for all it may take before both are built as one, so values added
  // one scrub after another land in memory already there.
  added_.build(patterns, first_count_, first_.bytes() / kAddedShare);
  patterns_ = patterns.size();
}

void KnownValueAutomaton::Table::build(const std::vector<std::string>& all, std::size_t first,
                                       std::size_t room_bytes) {
  const auto patterns = std::span(all).subspan(first);
  // Classes first, so rows can be laid out. A folded-away upper-case letter
  // shares its lower-case letter's class.
  std::fill(std::begin(byte_class_), std::end(byte_class_), 0);
  classes_ = 1;
  longest_ = 0;
  std::size_t total_bytes = 0;
  for (const auto& pattern : patterns) {
    total_bytes += pattern.size();
    longest_ = std::max(longest_, pattern.size());
    for (unsigned char byte : pattern) {
      const unsigned char folded = fold(byte);
      if (byte_class_[folded] == 0) {
        if (classes_ == 256) break;  // every byte has a class: nothing left to tell apart
        byte_class_[folded] = static_cast<std::uint8_t>(classes_++);
      }
    }
  }
  for (unsigned c = 'A'; c <= 'Z'; ++c) byte_class_[c] = byte_class_[c + ('a' - 'A')];
  // Codes are 31 bits; that many would be gigabytes of values.
  if (total_bytes + kDenseStates * classes_ >= kEndsPattern || all.size() >= kNone)
    throw std::length_error("too many known values to search at once");
  bytes_ = total_bytes;

  // The working lists stay for the next building: a scrub that made a new
  // placeholder has the next one rebuild, as often as every message.
  Building& b = building_;
  const std::size_t most_states = total_bytes + 1;
  const std::size_t room = room_bytes + 1;
  for (auto* list : {&b.first_child, &b.next_sibling, &b.depth, &b.pattern, &b.order, &b.number, &b.failure})
    make_room(*list, most_states, room);
  make_room(outputs_, most_states, room);
  make_room(b.edge_class, most_states, room);
  make_room(nodes_, most_states, room);
  make_room(edges_, most_states, room);
  make_room(delta_, static_cast<std::size_t>(kDenseStates) * classes_);
  for (auto* list : {&b.first_child, &b.next_sibling, &b.depth, &b.pattern}) list->assign(1, 0);
  b.pattern[0] = kNone;
  b.edge_class.assign(1, 0);
  b.root_child.assign(classes_, 0);
  for (const auto& pattern : patterns) {
    std::uint32_t state = 0;
    for (unsigned char byte : pattern) {
      const std::uint8_t c = byte_class_[byte];
      std::uint32_t child = state == 0 ? b.root_child[c] : b.first_child[state];
      if (state != 0)
        while (child != 0 && b.edge_class[child] != c) child = b.next_sibling[child];
      if (child == 0) {
        child = static_cast<std::uint32_t>(b.depth.size());
        b.first_child.push_back(0);
        b.next_sibling.push_back(state == 0 ? 0 : b.first_child[state]);
        b.depth.push_back(b.depth[state] + 1);
        b.pattern.push_back(kNone);
        b.edge_class.push_back(c);
        (state == 0 ? b.root_child[c] : b.first_child[state]) = child;
      }
      state = child;
    }
    if (state != 0) b.pattern[state] = static_cast<std::uint32_t>(&pattern - all.data());
  }
  const auto children_of = [&](std::uint32_t state, auto&& visit) {
    if (state == 0) {
      for (std::uint32_t c = 0; c < classes_; ++c)
        if (b.root_child[c] != 0) visit(b.root_child[c]);
      return;
    }
    for (std::uint32_t child = b.first_child[state]; child != 0; child = b.next_sibling[child]) visit(child);
  };

  // Breadth first order; its first kDenseStates states get rows, the rest
  // are numbered in the order they were made.
  const auto states = static_cast<std::uint32_t>(b.depth.size());
  b.order.assign(1, 0);
  for (std::size_t head = 0; head < b.order.size(); ++head)
    children_of(b.order[head], [&](std::uint32_t child) { b.order.push_back(child); });
  dense_states_ = std::min(states, kDenseStates);
  dense_end_ = dense_states_ * classes_;
  b.number.assign(states, kNone);
  for (std::uint32_t i = 0; i < dense_states_; ++i) b.number[b.order[i]] = i;
  for (std::uint32_t state = 0, next_number = dense_states_; state < states; ++state)
    if (b.number[state] == kNone) b.number[state] = next_number++;
  const auto code_of = [this](std::uint32_t n) {
    return n < dense_states_ ? n * classes_ : dense_end_ + (n - dense_states_);
  };

  outputs_.resize(states);
  for (std::uint32_t state = 0; state < states; ++state)
    outputs_[b.number[state]] = {b.depth[state], b.pattern[state], 0};
  delta_.assign(static_cast<std::size_t>(dense_end_), 0);
  nodes_.assign(states - dense_states_, Node{});
  edges_.clear();

  // Breadth first, so everything a failure link leads to is final before it
  // is used: a child's failure state is the move from its parent's failure
  // state on the child's class.
  b.failure.assign(states, 0);  // by number
  for (const std::uint32_t state : b.order) {
    const std::uint32_t n = b.number[state];
    std::uint32_t children = 0;
    children_of(state, [&](std::uint32_t) { ++children; });
    if (n < dense_states_) {
      if (n != 0) std::copy_n(delta_.begin() + code_of(b.failure[n]), classes_, delta_.begin() + code_of(n));
    } else {
      Node& node = nodes_[n - dense_states_];
      node.fail = code_of(b.failure[n]);
      node.children = static_cast<std::uint8_t>(children);
      if (children > 1) node.child = static_cast<std::uint32_t>(edges_.size());
    }
    children_of(state, [&](std::uint32_t child) {
      const std::uint32_t c = b.edge_class[child];
      const std::uint32_t m = b.number[child];
      const std::uint32_t fail = n == 0 ? 0 : state_of(next(code_of(b.failure[n]), c) & kRowMask);
      b.failure[m] = fail;
      outputs_[m].next_output = outputs_[fail].pattern != kNone ? fail : outputs_[fail].next_output;
      const bool ends = outputs_[m].pattern != kNone || outputs_[m].next_output != 0;
      const std::uint32_t entry = code_of(m) | (ends ? kEndsPattern : 0);
      if (n < dense_states_) {
        delta_[code_of(n) + c] = entry;
      } else if (children == 1) {
        nodes_[n - dense_states_].child = entry;
        nodes_[n - dense_states_].child_class = static_cast<std::uint8_t>(c);
      } else {
        edges_.push_back({entry, static_cast<std::uint8_t>(c)});
      }
    });
  }
  for (unsigned byte = 0; byte < 256; ++byte) starts_[byte] = delta_[byte_class_[byte]] != 0 ? 1 : 0;
  start_fold_count_ = 0;
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (starts_[byte] == 0) continue;
    const auto folded = static_cast<std::uint8_t>(byte | 0x20);
    if (std::find(start_folds_, start_folds_ + start_fold_count_, folded) != start_folds_ + start_fold_count_)
      continue;
    if (start_fold_count_ == std::size(start_folds_)) {
      start_fold_count_ = 0;
      break;
    }
    start_folds_[start_fold_count_++] = folded;
  }
}

std::uint32_t KnownValueAutomaton::Table::next_from_node(std::uint32_t code, std::uint32_t byte_class) const {
  while (code >= dense_end_) {
    const Node& node = nodes_[code - dense_end_];
    if (node.children == 1) {
      if (node.child_class == byte_class) return node.child;
    } else {
      for (std::uint32_t e = node.child; e < node.child + node.children; ++e)
        if (edges_[e].byte_class == byte_class) return edges_[e].entry;
    }
    code = node.fail;
  }
  return delta_[code + byte_class];
}

std::uint32_t KnownValueAutomaton::Table::state_of(std::uint32_t code) const {
  return code < dense_end_ ? code / classes_ : dense_states_ + (code - dense_end_);
}

void KnownValueAutomaton::Table::report(std::uint32_t entry, std::size_t end,
                                        std::vector<AutomatonMatch>& found) const {
  const std::uint32_t state = state_of(entry & kRowMask);
  for (std::uint32_t out = outputs_[state].pattern != kNone ? state : outputs_[state].next_output; out != 0;
       out = outputs_[out].next_output)
    found.push_back({end - outputs_[out].depth, end, outputs_[out].pattern});
}

void KnownValueAutomaton::Table::scan(std::string_view text, std::vector<AutomatonMatch>& found) const {
  if (empty()) return;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // Kept in locals: stores into the match lists could otherwise alias them.
  const std::uint8_t* starts = starts_;
  const std::uint8_t* classes = byte_class_;
  const std::uint32_t* delta = delta_.data();
  const std::uint32_t dense_end = dense_end_;
  const std::uint32_t dense_states = dense_states_;
  const Node* nodes = nodes_.data();
  const Output* outputs = outputs_.data();

  // The first byte at or after `i` that may begin a value, or a place before
  // it from which to look further.
#ifdef __SSE2__
  // Setting 0x20 folds ASCII case and may let other bytes through: a block
  // with a hit is looked at byte by byte.
  const bool by_blocks = start_fold_count_ > 0;
  const __m128i fold = _mm_set1_epi8(0x20);
  const auto wanted = [this](std::size_t k) {
    return _mm_set1_epi8(static_cast<char>(start_folds_[k < start_fold_count_ ? k : 0]));
  };
  const __m128i wanted0 = wanted(0), wanted1 = wanted(1), wanted2 = wanted(2), wanted3 = wanted(3);
  const auto skip_to_start = [&](std::size_t i, std::size_t end) {
    if (!by_blocks) return i;
    while (i + 16 <= end) {
      const __m128i block = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)), fold);
      const __m128i hits =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, wanted0), _mm_cmpeq_epi8(block, wanted1)),
                       _mm_or_si128(_mm_cmpeq_epi8(block, wanted2), _mm_cmpeq_epi8(block, wanted3)));
      for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0; mask &= mask - 1)
        if (const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask)); starts[bytes[at]] != 0)
          return at;
      i += 16;
    }
    return i;
  };
#else
  const auto skip_to_start = [](std::size_t i, std::size_t) { return i; };
#endif

  // A slice of the text searched from the root at `at`, reporting only the
  // occurrences whose last byte is at `report_from` or after.
  struct Lane {
    std::size_t at = 0, end = 0, report_from = 0;
    std::uint32_t code = 0;
    std::vector<AutomatonMatch>* found = nullptr;
  };
  // One piece of a lane's work: at the root, passing over the bytes that
  // begin no value; else one step. False once the lane is at its end.
  const auto advance = [&](Lane& lane) {
    std::size_t i = lane.at;
    if (lane.code == 0) {
      i = skip_to_start(i, lane.end);
      while (i + 8 <= lane.end &&
             (starts[bytes[i]] | starts[bytes[i + 1]] | starts[bytes[i + 2]] | starts[bytes[i + 3]] |
              starts[bytes[i + 4]] | starts[bytes[i + 5]] | starts[bytes[i + 6]] | starts[bytes[i + 7]]) == 0)
        i += 8;
      while (i < lane.end && starts[bytes[i]] == 0) ++i;
      if (i == lane.end) {
        lane.at = i;
        return false;
      }
    }
    const std::uint32_t byte_class = classes[bytes[i]];
    const std::uint32_t entry =
        lane.code < dense_end ? delta[lane.code + byte_class] : next_from_node(lane.code, byte_class);
    lane.code = entry & kRowMask;
    if ((entry & kEndsPattern) != 0 && i >= lane.report_from) [[unlikely]]
      report(entry, i + 1, *lane.found);
    lane.at = ++i;
    if (lane.code >= dense_end) {
      // Deep in one value: its next states and where it ends come next, in
      // the order they were made. Asking for them now has them arrive
      // while the steps before them run.
      const std::uint32_t n = lane.code - dense_end;
      __builtin_prefetch(nodes + n + kAhead);
      __builtin_prefetch(outputs + dense_states + n + kAhead);
    }
    return i < lane.end;
  };

  if (text.size() < kLanesFrom || longest_ * kLanes * 4 > text.size()) {
    Lane lane{0, text.size(), 0, 0, &found};
    while (advance(lane)) {
    }
    return;
  }
  // Deep in a value each step waits on memory; slices searched in turn
  // fill that wait with each other's work. Each slice but the first starts
  // early by the longest pattern less one byte, so an occurrence crossing
  // into it is seen whole.
  // Each thread's own lists, kept for its next search.
  thread_local std::array<std::vector<AutomatonMatch>, kLanes - 1> lane_found;
  for (auto& list : lane_found) list.clear();
  std::array<Lane, kLanes> lanes;
  const std::size_t slice = text.size() / kLanes;
  for (std::size_t k = 0; k < kLanes; ++k) {
    lanes[k].report_from = k * slice;
    lanes[k].at = lanes[k].report_from - std::min(lanes[k].report_from, longest_ - 1);
    lanes[k].end = k + 1 == kLanes ? text.size() : (k + 1) * slice;
    lanes[k].found = k == 0 ? &found : &lane_found[k - 1];
  }
  bool going = true;
  while (going) {
    going = false;
    for (auto& lane : lanes)
      if (lane.at < lane.end) going |= advance(lane);
  }
  for (const auto& list : lane_found) found.insert(found.end(), list.begin(), list.end());
}

std::vector<AutomatonMatch> KnownValueAutomaton::find_all(std::string_view text) const {
  std::vector<AutomatonMatch> found;
  find_all(text, found);
  return found;
}

void KnownValueAutomaton::find_all(std::string_view text, std::vector<AutomatonMatch>& found) const {
  found.clear();
  // Every occurrence, then leftmost-longest among them: a streaming choice
  // would have to keep every shorter candidate that a pending longer one
  // might still give way to, and known values are rare in a text.
  // Occurrences come by their end; values nested in one another are the
  // only ones out of order, and they are rare.
  const auto in_order = [](std::vector<AutomatonMatch>& list) {
    if (!std::is_sorted(list.begin(), list.end(), leftmost_longest_order))
      std::sort(list.begin(), list.end(), leftmost_longest_order);
  };
  first_.scan(text, found);
  in_order(found);
  if (!added_.empty()) {
    // The added table's list is put in order apart, then merged in from
    // the back, in place: no second list as long as both.
    thread_local std::vector<AutomatonMatch> added;
    added.clear();
    added_.scan(text, added);
    in_order(added);
    std::size_t from_first = found.size();
    std::size_t from_added = added.size();
    found.resize(from_first + from_added);
    for (std::size_t to = found.size(); from_added > 0;) {
      if (from_first > 0 && leftmost_longest_order(added[from_added - 1], found[from_first - 1]))
        found[--to] = found[--from_first];
      else
        found[--to] = added[--from_added];
    }
  }
  std::size_t kept = 0;
  std::size_t resume = 0;
  for (const auto& match : found) {
    if (match.begin < resume) continue;
    found[kept++] = match;
    resume = match.end;
  }
  found.resize(kept);
}

}  // namespace doskel::core::privacy
