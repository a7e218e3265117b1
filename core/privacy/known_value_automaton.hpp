// A multi-pattern search over the privacy store's known values: every
// pattern is looked for at once in one pass over the text (Aho-Corasick),
// with ASCII letters compared case-blind and every other byte exactly.
//
// Matches come leftmost-longest and never overlap: the match that starts
// first wins, the longest at that start, and the search goes on after its
// end. Any thread may search an automaton while nothing rebuilds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace doskel::core::privacy {

struct AutomatonMatch {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t pattern = 0;  // index into the patterns given at building
  bool operator==(const AutomatonMatch&) const = default;
};

class KnownValueAutomaton {
 public:
  // Empty patterns are ignored. Patterns equal after ASCII folding share a
  // state; the last of them is the one reported.
  explicit KnownValueAutomaton(const std::vector<std::string>& patterns) { rebuild(patterns); }

  // The same automaton for new patterns, in the memory of the old one: a
  // store that gained a value is searched again at once, without new pages
  // for a table of about the same size.
  void rebuild(const std::vector<std::string>& patterns);

  std::vector<AutomatonMatch> find_all(std::string_view text) const;

 private:
  // A state past the dense rows: its moves are its children, then those of
  // its failure state, and so on until a dense row answers.
  struct Node {
    std::uint32_t fail = 0;   // the failure state's code
    std::uint32_t child = 0;  // one child: its entry; more: their first edge
    std::uint8_t child_class = 0;
    std::uint8_t children = 0;
  };
  struct Edge {
    std::uint32_t entry = 0;
    std::uint8_t byte_class = 0;
  };

  // The entry for the move from the state with this code on this class: the
  // next state's code, with kEndsPattern set when some pattern ends there.
  std::uint32_t next(std::uint32_t code, std::uint32_t byte_class) const {
    if (code < dense_end_) [[likely]]
      return delta_[code + byte_class];
    return next_from_node(code, byte_class);
  }
  std::uint32_t next_from_node(std::uint32_t code, std::uint32_t byte_class) const;
  std::uint32_t state_of(std::uint32_t code) const;
  void report(std::uint32_t entry, std::size_t end, std::vector<AutomatonMatch>& found) const;
  void scan_one(std::string_view text, std::vector<AutomatonMatch>& found) const;
  void scan_interleaved(std::string_view text, std::vector<AutomatonMatch>& found) const;

  // Bytes that occur in no pattern share class 0, so rows stay as narrow as
  // the patterns' alphabet; an upper-case ASCII letter has its lower-case
  // letter's class, which is all the case folding there is.
  std::uint8_t byte_class_[256] = {};
  std::uint32_t classes_ = 1;
  // The root and the states nearest it, where a search spends most of its
  // steps, have full rows with failure links already followed:
  // delta_[code + class], a state's code being its number times classes_.
  // The deeper states, mostly single chains of one value's bytes, are
  // nodes_ in the order the values were added, so a value's tail is read in
  // order; their codes are dense_end_ and up.
  std::vector<std::uint32_t> delta_;
  std::uint32_t dense_states_ = 1;
  std::uint32_t dense_end_ = 0;
  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  // What a match needs of a state, together so a match costs one miss.
  struct Output {
    std::uint32_t depth = 0;
    std::uint32_t pattern = 0;      // the pattern ending here, or kNone
    std::uint32_t next_output = 0;  // the nearest proper suffix state ending a pattern, or 0
  };
  // By state number (dense states first).
  std::vector<Output> outputs_;
  std::size_t longest_ = 0;

  // Working lists of the building, kept for the next one. The trie by the
  // order its states were made: a state's children are a list through
  // next_sibling, except the root's, which are by class.
  struct Building {
    std::vector<std::uint32_t> first_child, next_sibling, depth, pattern, root_child, order, number, failure;
    std::vector<std::uint8_t> edge_class;
  } building_;
};

}  // namespace doskel::core::privacy
