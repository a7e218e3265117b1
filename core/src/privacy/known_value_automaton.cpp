#include "core/privacy/known_value_automaton.hpp"

#include <algorithm>
#include <deque>
#include <limits>

namespace doskel::core::privacy {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

unsigned char fold(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

}  // namespace

KnownValueAutomaton::KnownValueAutomaton(const std::vector<std::string>& patterns) {
  // Classes first, so the table can be laid out as the trie grows. A
  // folded-away upper-case letter shares its lower-case letter's class.
  for (const auto& pattern : patterns)
    for (unsigned char byte : pattern) {
      const unsigned char folded = fold(byte);
      if (byte_class_[folded] == 0) {
        if (classes_ == 256) break;  // every byte has a class: nothing left to tell apart
        byte_class_[folded] = static_cast<std::uint8_t>(classes_++);
      }
    }
  for (unsigned c = 'A'; c <= 'Z'; ++c) byte_class_[c] = byte_class_[c + ('a' - 'A')];

  auto add_state = [this](std::uint32_t depth) {
    delta_.resize(delta_.size() + classes_, 0);
    depth_.push_back(depth);
    pattern_at_.push_back(kNone);
    next_output_.push_back(0);
    return static_cast<std::uint32_t>(depth_.size() - 1);
  };
  add_state(0);

  // The trie; 0 in delta_ means "no child yet" (the root is never a child).
  for (std::size_t index = 0; index < patterns.size(); ++index) {
    const std::string& pattern = patterns[index];
    if (pattern.empty()) continue;
    std::uint32_t state = 0;
    for (unsigned char byte : pattern) {
      const std::size_t slot = static_cast<std::size_t>(state) * classes_ + byte_class_[byte];
      if (delta_[slot] == 0) {
        const std::uint32_t child = add_state(depth_[state] + 1);
        delta_[static_cast<std::size_t>(state) * classes_ + byte_class_[byte]] = child;
      }
      state = delta_[static_cast<std::size_t>(state) * classes_ + byte_class_[byte]];
    }
    pattern_at_[state] = static_cast<std::uint32_t>(index);
  }

  // Breadth first: failure links turn the trie into a full automaton, and
  // each state learns the nearest suffix that ends a pattern.
  std::vector<std::uint32_t> failure(depth_.size(), 0);
  std::deque<std::uint32_t> queue;
  for (std::size_t c = 0; c < classes_; ++c)
    if (const std::uint32_t child = delta_[c]; child != 0) queue.push_back(child);
  while (!queue.empty()) {
    const std::uint32_t state = queue.front();
    queue.pop_front();
    const std::uint32_t fail_state = failure[state];
    next_output_[state] = pattern_at_[fail_state] != kNone ? fail_state : next_output_[fail_state];
    for (std::size_t c = 0; c < classes_; ++c) {
      const std::size_t slot = static_cast<std::size_t>(state) * classes_ + c;
      const std::uint32_t fallback = delta_[static_cast<std::size_t>(fail_state) * classes_ + c];
      if (const std::uint32_t child = delta_[slot]; child != 0) {
        failure[child] = fallback;
        queue.push_back(child);
      } else {
        delta_[slot] = fallback;
      }
    }
  }
}

std::vector<AutomatonMatch> KnownValueAutomaton::find_all(std::string_view text) const {
  std::vector<AutomatonMatch> found;
  if (depth_.size() == 1) return found;
  // Every occurrence, then leftmost-longest among them: a streaming choice
  // would have to keep every shorter candidate that a pending longer one
  // might still give way to, and known values are rare in a text.
  std::uint32_t state = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    state = step(state, static_cast<unsigned char>(text[i]));
    for (std::uint32_t out = pattern_at_[state] != kNone ? state : next_output_[state]; out != 0;
         out = next_output_[out])
      found.push_back({i + 1 - depth_[out], i + 1, pattern_at_[out]});
  }
  std::stable_sort(found.begin(), found.end(), [](const AutomatonMatch& a, const AutomatonMatch& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
  });
  std::vector<AutomatonMatch> chosen;
  std::size_t resume = 0;
  for (const auto& match : found) {
    if (match.begin < resume) continue;
    chosen.push_back(match);
    resume = match.end;
  }
  return chosen;
}

}  // namespace doskel::core::privacy
