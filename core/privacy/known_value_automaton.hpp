// A multi-pattern search over the privacy store's known values: every
// pattern is looked for at once (Aho-Corasick), with ASCII letters compared
// case-blind and every other byte exactly.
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

  // The same as rebuild(patterns) when `patterns` begins with the patterns
  // given last, unchanged, and only adds to them. The added ones go into a
  // second, small table, rebuilt alone until it outgrows a share of the
  // first, so a store that gains a value or two per scrub does not have all
  // its values rebuilt each time.
  void add(const std::vector<std::string>& patterns);

  std::vector<AutomatonMatch> find_all(std::string_view text) const;
  // The same into `found`, whose memory is reused: a list this long in
  // fresh memory costs more than the search that fills it.
  void find_all(std::string_view text, std::vector<AutomatonMatch>& found) const;

 private:
  // An Aho-Corasick table over a run of the patterns, reporting the
  // patterns' own numbers.
  class Table {
   public:
    // From patterns[first] on; the lists have room for `room_bytes` of
    // patterns at least.
    void build(const std::vector<std::string>& patterns, std::size_t first, std::size_t room_bytes = 0);
    bool empty() const { return outputs_.size() <= 1; }
    std::size_t bytes() const { return bytes_; }
    // Every occurrence, by its end, after those already in `found`.
    void scan(std::string_view text, std::vector<AutomatonMatch>& found) const;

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

    // The entry for the move from the state with this code on this class:
    // the next state's code, with kEndsPattern set when some pattern ends
    // there.
    std::uint32_t next(std::uint32_t code, std::uint32_t byte_class) const {
      if (code < dense_end_) [[likely]]
        return delta_[code + byte_class];
      return next_from_node(code, byte_class);
    }
    std::uint32_t next_from_node(std::uint32_t code, std::uint32_t byte_class) const;
    std::uint32_t state_of(std::uint32_t code) const;
    void report(std::uint32_t entry, std::size_t end, std::vector<AutomatonMatch>& found) const;

    // Bytes that occur in no pattern share class 0, so rows stay as narrow
    // as the patterns' alphabet; an upper-case ASCII letter has its
    // lower-case letter's class, which is all the case folding there is.
    std::uint8_t byte_class_[256] = {};
    // The bytes that move the root anywhere: where a value can begin. A
    // search at the root skips the rest without looking them up.
    std::uint8_t starts_[256] = {};
    // The same bytes with bit 0x20 set (ASCII folded), when they are few
    // enough to look for sixteen bytes at once; else none.
    std::uint8_t start_folds_[4] = {};
    std::uint8_t start_fold_count_ = 0;
    std::uint32_t classes_ = 1;
    // The root and the states nearest it, where a search spends most of its
    // steps, have full rows with failure links already followed:
    // delta_[code + class], a state's code being its number times classes_.
    // The deeper states, mostly single chains of one value's bytes, are
    // nodes_ in the order the values were added, so a value's tail is read
    // in order; their codes are dense_end_ and up.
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
    std::size_t bytes_ = 0;
    std::size_t longest_ = 0;

    // Working lists of the building, kept for the next one. The trie by the
    // order its states were made: a state's children are a list through
    // next_sibling, except the root's, which are by class.
    struct Building {
      std::vector<std::uint32_t> first_child, next_sibling, depth, pattern, root_child, order, number,
          failure;
      std::vector<std::uint8_t> edge_class;
    } building_;
  };

  // Patterns [0, first_count_) are in first_, the rest of the patterns_
  // given last in added_.
  Table first_;
  Table added_;
  std::size_t first_count_ = 0;
  std::size_t patterns_ = 0;
};

}  // namespace doskel::core::privacy
