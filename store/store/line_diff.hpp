// Comparing two versions of a page line by line: the full diff whose counts
// are stored with every version, and the folded view the version panel shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/store/records/versions.hpp"

namespace doskel::store {

// The lines of a text: cut after every line feed, the line feed and a
// carriage return right before it left out; no empty line after a final
// line feed, none at all for the empty text.
std::vector<std::string_view> split_lines(std::string_view text);

// Every line of both texts tagged ' ' (in both), '-' (old only) or '+' (new
// only), with its old and new line numbers.
std::vector<Line> diff_lines(std::string_view old_text, std::string_view new_text);

// How many lines diff_lines tags '+' and '-', without building the lines.
struct DiffCounts {
  std::int64_t added = 0;
  std::int64_t removed = 0;
};
DiffCounts diff_counts(std::string_view old_text, std::string_view new_text);

// diff_lines with every run of unchanged lines more than three lines away
// from a change folded into one '~' marker; empty when nothing changed. The
// lines are kept as places in the two texts, which the answer keeps.
ShownLines diff_view(std::string old_text, std::string new_text);

}  // namespace doskel::store
