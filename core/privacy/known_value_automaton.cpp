#include "core/privacy/known_value_automaton.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

namespace doskel::core::privacy {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kEndsPattern = 0x8000'0000u;
constexpr std::uint32_t kRowMask = ~kEndsPattern;

// A text this long is searched as kLanes slices at once: each step of one
// slice waits on its own table load, and independent slices fill that wait.
constexpr std::size_t kLanes = 4;
constexpr std::size_t kInterleaveFrom = 64 * 1024;
// States with full rows: enough for the first levels of many values, few
// enough that their rows stay in a core's own cache.
constexpr std::uint32_t kDenseStates = 1024;

unsigned char fold(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

// Room for half as much again, untouched until used: a store that gains
// values is rebuilt in the same memory instead of in fresh pages.
template <typename T>
void make_room(std::vector<T>& list, std::size_t size) {
  if (list.capacity() < size) {
    list.clear();
    list.reserve(size + size / 2);
  }
}

bool leftmost_longest_order(const AutomatonMatch& a, const AutomatonMatch& b) {
  return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
}

}  // namespace

void KnownValueAutomaton::rebuild(const std::vector<std::string>& patterns) {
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
  if (total_bytes + kDenseStates * classes_ >= kEndsPattern)
    throw std::length_error("too many known values to search at once");

  // The working lists stay for the next building: a scrub that made a new
  // placeholder has the next one rebuild, as often as every message.
  Building& b = building_;
  const std::size_t most_states = total_bytes + 1;
  for (auto* list : {&b.first_child, &b.next_sibling, &b.depth, &b.pattern, &b.order, &b.number, &b.failure})
    make_room(*list, most_states);
  make_room(outputs_, most_states);
  make_room(b.edge_class, most_states);
  make_room(nodes_, most_states);
  make_room(edges_, most_states);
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
    if (state != 0) b.pattern[state] = static_cast<std::uint32_t>(&pattern - patterns.data());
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
}

std::uint32_t KnownValueAutomaton::next_from_node(std::uint32_t code, std::uint32_t byte_class) const {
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

std::uint32_t KnownValueAutomaton::state_of(std::uint32_t code) const {
  return code < dense_end_ ? code / classes_ : dense_states_ + (code - dense_end_);
}

void KnownValueAutomaton::report(std::uint32_t entry, std::size_t end,
                                 std::vector<AutomatonMatch>& found) const {
  const std::uint32_t state = state_of(entry & kRowMask);
  for (std::uint32_t out = outputs_[state].pattern != kNone ? state : outputs_[state].next_output; out != 0;
       out = outputs_[out].next_output)
    found.push_back({end - outputs_[out].depth, end, outputs_[out].pattern});
}

void KnownValueAutomaton::scan_one(std::string_view text, std::vector<AutomatonMatch>& found) const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::uint32_t code = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint32_t entry = next(code, byte_class_[bytes[i]]);
    code = entry & kRowMask;
    if ((entry & kEndsPattern) != 0) [[unlikely]]
      report(entry, i + 1, found);
  }
}

void KnownValueAutomaton::scan_interleaved(std::string_view text, std::vector<AutomatonMatch>& found) const {
  // Each slice starts early by the longest pattern less one byte, from the
  // root, so a match crossing into it is seen whole; it reports only the
  // matches that end inside it, so none is reported twice.
  static_assert(kLanes == 4, "the loop below steps four slices by hand");
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t slice = text.size() / kLanes;
  std::array<std::size_t, kLanes> at{}, report_from{}, end{};
  std::array<std::vector<AutomatonMatch>, kLanes> lane_found;
  for (auto& list : lane_found) list.reserve(256);
  std::size_t common = text.size();
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    report_from[lane] = lane * slice;
    end[lane] = lane + 1 == kLanes ? text.size() : (lane + 1) * slice;
    at[lane] = report_from[lane] - std::min(report_from[lane], longest_ - 1);
    common = std::min(common, end[lane] - at[lane]);
  }
  // Kept in locals: stores into the match lists could otherwise alias them.
  const std::uint32_t* delta = delta_.data();
  const std::uint32_t dense_end = dense_end_;
  const std::uint8_t* classes = byte_class_;
  const auto step = [&](std::uint32_t code, std::size_t i) {
    const std::uint32_t byte_class = classes[bytes[i]];
    return code < dense_end ? delta[code + byte_class] : next_from_node(code, byte_class);
  };
  const auto maybe_report = [&](std::size_t lane, std::uint32_t entry, std::size_t i) {
    if ((entry & kEndsPattern) != 0 && i >= report_from[lane]) report(entry, i + 1, lane_found[lane]);
  };
  std::uint32_t code0 = 0, code1 = 0, code2 = 0, code3 = 0;
  for (std::size_t k = 0; k < common; ++k) {
    const std::uint32_t entry0 = step(code0, at[0] + k);
    const std::uint32_t entry1 = step(code1, at[1] + k);
    const std::uint32_t entry2 = step(code2, at[2] + k);
    const std::uint32_t entry3 = step(code3, at[3] + k);
    code0 = entry0 & kRowMask;
    code1 = entry1 & kRowMask;
    code2 = entry2 & kRowMask;
    code3 = entry3 & kRowMask;
    if (((entry0 | entry1 | entry2 | entry3) & kEndsPattern) != 0) [[unlikely]] {
      maybe_report(0, entry0, at[0] + k);
      maybe_report(1, entry1, at[1] + k);
      maybe_report(2, entry2, at[2] + k);
      maybe_report(3, entry3, at[3] + k);
    }
  }
  const std::array<std::uint32_t, kLanes> codes = {code0, code1, code2, code3};
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    std::uint32_t code = codes[lane];
    for (std::size_t i = at[lane] + common; i < end[lane]; ++i) {
      const std::uint32_t entry = step(code, i);
      code = entry & kRowMask;
      maybe_report(lane, entry, i);
    }
  }
  std::size_t total = 0;
  for (const auto& list : lane_found) total += list.size();
  found = std::move(lane_found[0]);
  found.reserve(total);
  for (std::size_t lane = 1; lane < kLanes; ++lane)
    found.insert(found.end(), lane_found[lane].begin(), lane_found[lane].end());
}

std::vector<AutomatonMatch> KnownValueAutomaton::find_all(std::string_view text) const {
  std::vector<AutomatonMatch> found;
  if (outputs_.size() <= 1) return found;
  // Every occurrence, then leftmost-longest among them: a streaming choice
  // would have to keep every shorter candidate that a pending longer one
  // might still give way to, and known values are rare in a text.
  if (text.size() >= kInterleaveFrom && longest_ * kLanes * 4 <= text.size())
    scan_interleaved(text, found);
  else
    scan_one(text, found);
  // Occurrences come by their end; values nested in one another are the only
  // ones out of order, and they are rare.
  if (!std::is_sorted(found.begin(), found.end(), leftmost_longest_order))
    std::sort(found.begin(), found.end(), leftmost_longest_order);
  std::size_t kept = 0;
  std::size_t resume = 0;
  for (const auto& match : found) {
    if (match.begin < resume) continue;
    found[kept++] = match;
    resume = match.end;
  }
  found.resize(kept);
  return found;
}

}  // namespace doskel::core::privacy
