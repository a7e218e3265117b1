/*
 * Tests the line diff on short written cases and on large and random texts, then the SHA-256 hex
 * function on fixed digests. Most diffs pass through render into compact text, so one string
 * comparison covers tag, both line numbers and content. Where a full expectation would be too
 * long, the tests count tags or rebuild the new text from the full diff. The folded view is also
 * compared with a plain second fold built here over diff_lines, which judges the folding and takes
 * the full diff as given.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "store/store/line_diff.hpp"

namespace doskel::store {
namespace {

// A diff line written compactly: tag, old number or '.', new number or '.',
// then the text: "  1 1 a", "- 2 . b", "+ . 2 x", "~ . . 6 unchanged lines".
std::string render(const std::vector<Line>& lines) {
  std::string out;
  for (const auto& l : lines) {
    // The cast loses nothing for the tags used here, which are all ASCII. An unchanged line's tag
    // is itself a space, hence the two leading spaces in "  1 1 a".
    out += static_cast<char>(l.tag);
    out += ' ';
    out += l.old_line ? std::to_string(*l.old_line) : ".";
    out += ' ';
    out += l.new_line ? std::to_string(*l.new_line) : ".";
    out += ' ' + l.text + '\n';
  }
  return out;
}

// Lines from..to inclusive, each ending in a break. The default of 0 changes nothing as long as
// from is at least 1.
std::string numbered(int from, int to, int changed = 0) {
  std::string out;
  for (int i = from; i <= to; ++i) out += (i == changed ? "changed" : "line " + std::to_string(i)) + "\n";
  return out;
}

TEST(LineDiff, FullDiffCases) {
  struct Case {
    const char* name;
    std::string old_text, new_text, expected;
  };
  const Case cases[] = {
      {"both empty", "", "", ""},
      {"all added, no line after the last break", "", "a\nb\n", "+ . 1 a\n+ . 2 b\n"},
      {"all removed", "a\nb", "", "- 1 . a\n- 2 . b\n"},
      {"carriage return before a break is not part of the line", "x\r\ny", "x\ny", "  1 1 x\n  2 2 y\n"},
      {"a final carriage return without a break stays", "x\r", "x", "- 1 . x\r\n+ . 1 x\n"},
      {"a removal in the middle", "a\nb\nc", "a\nc", "  1 1 a\n- 2 . b\n  3 2 c\n"},
      {"a replaced line: the removal first", "a\nb\nc", "a\nx\nc", "  1 1 a\n- 2 . b\n+ . 2 x\n  3 3 c\n"},
      {"middle compared in detail", "p\na\nb\nc\ns", "p\nb\nx\nc\ny\ns",
       "  1 1 p\n- 2 . a\n  3 2 b\n+ . 3 x\n  4 4 c\n+ . 5 y\n  5 6 s\n"},
      {"suffix never reaches into the prefix", "a\na", "a\na\na", "  1 1 a\n  2 2 a\n+ . 3 a\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(diff_lines(c.old_text, c.new_text)), c.expected) << c.name;
}

// The new text read back from the diff: every line not removed, in order.
std::string applied(const std::vector<Line>& lines) {
  std::string out;
  // Works on a full diff only, since a '~' marker would be copied in as text. Every line gets a
  // break, so the result can equal the new text only if that text ends in one.
  for (const auto& l : lines)
    if (l.tag != U'-') out += l.text + "\n";
  return out;
}

std::size_t tagged(const std::vector<Line>& lines, char32_t tag) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const Line& l) { return l.tag == tag; }));
}

TEST(LineDiff, OneChangeInAHundredOfATwoMegabytePageShowsOnlyTheChangedLines) {
  // 20,000 lines of 100 bytes; every hundredth reads otherwise in the new
  // version, so each change stands alone with three lines on each side.
  std::string old_text, new_text;
  for (int i = 0; i < 20'000; ++i) {
    std::string line = "<div data-n=\"" + std::to_string(i) + "\">";
    // The longest opening tag takes 20 characters, so this always pads, and the last 7 characters
    // replaced below are always dots.
    line.resize(99, '.');
    old_text += line + "\n";
    if (i % 100 == 50) line.replace(line.size() - 7, 7, "changed");
    new_text += line + "\n";
  }
  const auto counts = diff_counts(old_text, new_text);
  EXPECT_EQ(counts.added, 200);
  EXPECT_EQ(counts.removed, 200);
  const auto full = diff_lines(old_text, new_text);
  EXPECT_EQ(applied(full), new_text);
  const auto view = diff_view(old_text, new_text).lines();
  EXPECT_EQ(tagged(view, U'-'), 200u);
  EXPECT_EQ(tagged(view, U'+'), 200u);
  EXPECT_EQ(tagged(view, U' '), 200u * 6);
  // One marker before the first change, 199 between neighbouring changes and one after the last.
  EXPECT_EQ(tagged(view, U'~'), 201u);
  EXPECT_EQ(render({view[0], view[1], view[4], view[5], view[8]}),
            "~ . . 47 unchanged lines\n  48 48 <div data-n=\"47\">" + std::string(82, '.') +
                "\n- 51 . <div data-n=\"50\">" + std::string(82, '.') + "\n+ . 51 <div data-n=\"50\">" +
                std::string(75, '.') + "changed\n  54 54 <div data-n=\"53\">" + std::string(82, '.') + "\n");
}

TEST(LineDiff, LongTextsOfRepeatedLinesShowOnlyWhatChanged) {
  // Lines that repeat throughout give the comparison no line found once to
  // hold on to: a few lines inserted into 10,000 are still found as such,
  // and a line common to two long unrelated middles is still kept.
  std::mt19937 random(7);
  std::string old_text;
  for (int i = 0; i < 10'000; ++i) old_text += "line " + std::to_string(random() % 6) + "\n";
  std::string new_text = old_text;
  // Offsets go from high to low so that an insertion does not shift the places still to come. Each
  // lands just after a break, keeping the old lines whole; the text is 70,000 bytes, so a break is
  // always found.
  for (std::size_t at : {40'000u, 20'000u, 7u}) new_text.insert(new_text.find('\n', at) + 1, "new\n");
  const auto counts = diff_counts(old_text, new_text);
  EXPECT_EQ(counts.added, 3);
  EXPECT_EQ(counts.removed, 0);
  EXPECT_EQ(applied(diff_lines(old_text, new_text)), new_text);

  std::string a, b = "a1500\n";
  for (int i = 0; i < 3001; ++i) a += "a" + std::to_string(i) + "\n";
  const auto detailed = diff_lines(a, b);
  EXPECT_EQ(tagged(detailed, U' '), 1u);
  EXPECT_EQ(tagged(detailed, U'-'), 3000u);
}

TEST(LineDiff, FoldedViewCases) {
  struct Case {
    const char* name;
    std::string old_text, new_text, expected;
  };
  const Case cases[] = {
      {"no change folds to nothing", numbered(1, 20), numbered(1, 20), ""},
      {"both empty", "", "", ""},
      {"one changed line in twenty", numbered(1, 20), numbered(1, 20, 10),
       "~ . . 6 unchanged lines\n  7 7 line 7\n  8 8 line 8\n  9 9 line 9\n- 10 . line 10\n+ . 10 changed\n"
       "  11 11 line 11\n  12 12 line 12\n  13 13 line 13\n~ . . 7 unchanged lines\n"},
      {"a change on the first line has no marker before it", numbered(1, 6), numbered(1, 6, 1),
       "- 1 . line 1\n+ . 1 changed\n  2 2 line 2\n  3 3 line 3\n  4 4 line 4\n~ . . 2 unchanged lines\n"},
      {"a single dropped line is named in the singular", numbered(1, 5), numbered(1, 5, 5),
       "~ . . 1 unchanged line\n  2 2 line 2\n  3 3 line 3\n  4 4 line 4\n- 5 . line 5\n+ . 5 changed\n"},
      {"changes close together share their context", numbered(1, 9), numbered(1, 9, 2) + "x\n",
       "  1 1 line 1\n- 2 . line 2\n+ . 2 changed\n  3 3 line 3\n  4 4 line 4\n  5 5 line 5\n"
       "~ . . 1 unchanged line\n  7 7 line 7\n  8 8 line 8\n  9 9 line 9\n+ . 10 x\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(render(diff_view(c.old_text, c.new_text).lines()), c.expected) << c.name;
}

// The view as a fold over the full diff: every line within three of a change
// kept, every other run one marker.
std::vector<Line> folded_by_window(std::string_view old_text, std::string_view new_text) {
  const auto list = diff_lines(old_text, new_text);
  std::vector<bool> keep(list.size(), false);
  for (std::size_t j = 0; j < list.size(); ++j)
    if (list[j].tag != U' ')
      for (std::size_t q = j >= 3 ? j - 3 : 0; q < std::min(list.size(), j + 4); ++q) keep[q] = true;
  // Without this, equal texts would fold to a single marker instead of an empty view.
  if (std::find(keep.begin(), keep.end(), true) == keep.end()) return {};
  std::vector<Line> out;
  std::size_t dropped = 0;
  // The extra pass at j == list.size() writes the marker for a run that reaches the end; the size
  // checks keep it from reading past either vector.
  for (std::size_t j = 0; j <= list.size(); ++j) {
    if (j < list.size() && !keep[j]) {
      ++dropped;
      continue;
    }
    if (dropped > 0)
      out.push_back(Line{U'~',
                         std::to_string(dropped) + (dropped == 1 ? " unchanged line" : " unchanged lines"),
                         std::nullopt, std::nullopt});
    dropped = 0;
    if (j < list.size()) out.push_back(list[j]);
  }
  return out;
}

TEST(LineDiff, FoldedViewKeepsEveryLineNearAChangeOnRandomTexts) {
  std::mt19937 random(64);
  auto text = [&](std::size_t lines) {
    std::string out;
    for (std::size_t i = 0; i < lines; ++i) out += "line " + std::to_string(random() % 6) + "\n";
    return out;
  };
  // Unrelated texts, and texts with a few lines changed among long unchanged runs.
  auto edited = [&](std::string a) {
    for (int edits = 1 + random() % 3; edits > 0; --edits) {
      // The + 1 avoids a modulo by zero for an empty text and lets the search start at the very
      // end, where nothing is found and the line is appended.
      const auto line_end = a.find('\n', random() % (a.size() + 1));
      a.insert(line_end == std::string::npos ? a.size() : line_end + 1, "new\n");
    }
    return a;
  };
  for (int round = 0; round < 2000; ++round) {
    // Odd rounds pair unrelated texts of 0 to 29 lines, so either may be empty; even rounds insert
    // one to three lines into a copy of a.
    const std::string a = text(random() % 30), b = round % 2 ? text(random() % 30) : edited(a);
    ASSERT_EQ(render(diff_view(a, b).lines()), render(folded_by_window(a, b))) << "old:\n"
                                                                               << a << "new:\n"
                                                                               << b;
  }
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the padding needs a second block.
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // 1000 bytes fill 15 blocks of 64 and leave 40, so this covers many blocks with the padding
  // fitting in the last one.
  EXPECT_EQ(sha256_hex(std::string(1000, 'a')),
            "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

}  // namespace
}  // namespace doskel::store
