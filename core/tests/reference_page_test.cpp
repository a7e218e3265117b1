#include <gtest/gtest.h>

#include <string>

#include "core/reference/reference_page.hpp"

namespace doskel::core {
namespace {

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(StripBase64Runs, ReplacesOnlyRunsOfAThousandOrMore) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"<p>" + std::string(999, 'A') + "</p>", "<p>" + std::string(999, 'A') + "</p>"},
      {"<p>" + std::string(1000, 'A') + "</p>", "<p>[base64, 1000 characters left out]</p>"},
      // A long word is a run as much as a picture is.
      {"x " + std::string(1200, 'w') + " y", "x [base64, 1200 characters left out] y"},
      {"src=\"data:image/png;base64," + repeat("iVBO+/==", 250) + "\"",
       "src=\"data:image/png;base64,[base64, 2000 characters left out]\""},
      {"é" + std::string(1000, '9'), "é[base64, 1000 characters left out]"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_base64_runs(c.text), c.expected) << c.text.substr(0, 30);
}

TEST(StripBase64Runs, EveryByteIsSortedIntoOrOutOfTheAlphabet) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // The byte sits at a different place within each block of 16 the scan reads.
    const std::size_t before = 1000 + static_cast<std::size_t>(b % 17);
    const std::string text = std::string(before, 'A') + c + std::string(999, 'z');
    const std::string expected =
        alphabet.find(c) != std::string::npos
            ? "[base64, " + std::to_string(before + 1000) + " characters left out]"
            : "[base64, " + std::to_string(before) + " characters left out]" + c + std::string(999, 'z');
    EXPECT_EQ(strip_base64_runs(text), expected) << b;
  }
}

TEST(PageReferenceChunk, PiecesOfSixtyThousandCharacters) {
  const std::string whole = repeat("ab ", 20000);  // exactly 60,000 characters
  EXPECT_EQ(page_reference_chunk(7, whole, 0), whole);

  const std::string longer = whole + "Z";
  const std::string first = page_reference_chunk(7, longer, 0);
  EXPECT_EQ(first,
            whole +
                "\n[\xE2\x80\xA6 the rest of the page was left out: call read_reference_app with id 7 and "
                "offset 60000 for more]");
  EXPECT_EQ(page_reference_chunk(7, longer, 60000), "Z");
  EXPECT_EQ(page_reference_chunk(7, longer, 60001), "The page has no more than 60001 characters.");
}

TEST(PageReferenceChunk, CountsCharactersOfTheReadingText) {
  // 1,000 base64 characters become a 34-character note: the count past the
  // end is of what the model reads, not of the page.
  const std::string page = "<p>" + std::string(1000, 'Q');
  EXPECT_EQ(page_reference_chunk(1, page, 500), "The page has no more than 37 characters.");

  // Accented and non-Latin letters are cut where ASCII would be.
  const std::string accented = repeat("é", 60000) + "日本";
  const std::string piece = page_reference_chunk(2, accented, 60000);
  EXPECT_EQ(piece, "日本");
  EXPECT_EQ(page_reference_chunk(2, accented, 59999), "é日本");
}

TEST(ReferencePiece, FirstPiecesShareOneHundredTwentyThousand) {
  EXPECT_EQ(first_piece_budget(1), 60000u);
  EXPECT_EQ(first_piece_budget(3), 40000u);
  const std::string page = repeat("x y ", 15000);  // 60,000 characters
  const std::string piece = reference_piece(4, page, 0, first_piece_budget(3));
  EXPECT_EQ(piece.substr(0, 40000), page.substr(0, 40000));
  EXPECT_NE(piece.find("with id 4 and offset 40000 for more]"), std::string::npos);
  EXPECT_EQ(reference_piece(4, page, 0, first_piece_budget(1)), page);
}

TEST(TextPiece, SaysWhetherMoreFollows) {
  auto piece = text_piece("héllo", 1, 3);
  EXPECT_EQ(piece.text, "éll");
  EXPECT_TRUE(piece.more);
  piece = text_piece("héllo", 2, 10);
  EXPECT_EQ(piece.text, "llo");
  EXPECT_FALSE(piece.more);
  piece = text_piece("héllo", 5, 1);
  EXPECT_EQ(piece.text, "");
  EXPECT_FALSE(piece.more);
}

}  // namespace
}  // namespace doskel::core
